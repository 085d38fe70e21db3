#pragma once

// The process's start and end: the data folder and its log, the command-line modes,
// the desktop start (instance guard, gateway, page, bridge server, window or headless
// serving) and the shutdown in its fixed order, with start-up failures turned into the
// user's message.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/event.h"
#include "base/json.h"

namespace tavrel::workspace {
class AppWindow;
}

namespace tavrel::app {

inline constexpr const char* WINDOW_TITLE = "Tavrel";
// The message for a failure that is not one of the program's own conditions: the
// missing web-view runtime's dialog, adapted to the browser of the platform.
extern const char* const START_FAILED;

// A start-up condition of the program's own that failed; its text is shown as it stands.
class StartupFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Arguments {
    bool engine_test = false;
    bool self_test = false;
    bool serve = false;  // no window: print the page's address and serve until stopped
};

// Each mode is recognised anywhere among the arguments; anything else is ignored.
// With both tests asked for, only the engine test runs.
Arguments parse_arguments(const std::vector<std::string>& arguments);

// TAVREL_DATA_DIR when set, otherwise the folder Tavrel in LOCALAPPDATA; where that is
// not set either (Linux), in XDG_DATA_HOME or ~/.local/share. Not created here.
std::filesystem::path data_folder();

// Where the process has no standard output (a windowed program), appends it to
// root/application.log; where it has no standard error, sends that there too. True
// when standard output now goes to the log. With `console`, a windowed program started
// from a console window (Windows) writes to that console instead: headless serving
// must show its address to whoever started it.
bool redirect_missing_output(const std::filesystem::path& root, bool console = false);

// Appends a dated failure report to the standard error stream (the log once
// redirected).
void report_failure(const std::string& what);

// What the program needs of the account gateway.
class Gateway {
public:
    virtual ~Gateway() = default;
    virtual json::Object invoke(const std::string& method, const json::Object& data) = 0;
    virtual void set_window(workspace::AppWindow* window) = 0;
    // Closes the signed-in workspace, then the accounts database.
    virtual void close() = 0;
    // Starts a downloaded and verified update, if any.
    virtual void apply_update() = 0;
};

// Held from the start of the desktop until the shutdown releases it.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
    virtual void release() = 0;
};

// The single-instance guard: the session's named mutex on Windows; elsewhere an
// exclusive lock on root/instance.lock, released by the system if the process dies.
// A second instance fails with a Refusal whose text contains "déjà ouvert".
std::unique_ptr<InstanceGuard> take_instance_guard(const std::filesystem::path& root);

// Per-monitor display scaling and the application identity (Windows only).
void prepare_process();

// A message the user must see while the program goes on: a dialog on Windows (shown
// without blocking the caller) that adds `shown_only`, standard error (the log when
// redirected) in every case without it: it is where a secret such as the page's
// token goes.
void show_notice(const std::string& text, const std::string& shown_only);

// A start-up failure's message: a dialog on Windows, standard error elsewhere.
void show_failure(const std::string& text);

// A second launch: on Windows the running instance's window is restored and brought
// to the front, silently; elsewhere the refusal is printed. Gives the exit status.
int second_instance(const std::string& refusal);

// Why no window can be opened at all (no display), or empty.
std::string window_unavailable();

// The adapted text of the missing web view dialog, for a missing browser.
extern const char* const NO_BROWSER;

// The gateway opens workspaces with the desktop's hooks and frames, and checks for
// updates, only where the desktop adapter is real.
extern const bool HARDWARE_PLATFORM;

// Sets `stop` on SIGTERM, SIGINT (Ctrl+C) or the console's close. Call before any
// other thread is started.
void stop_on_signals(Event& stop);

struct DesktopParts {
    std::filesystem::path root;
    std::filesystem::path ui;
    bool serve = false;
    std::function<std::unique_ptr<InstanceGuard>()> take_guard;
    std::function<std::unique_ptr<Gateway>()> open_gateway;
    // The browser for the window; empty: none found.
    std::filesystem::path browser;
    // Extra browser arguments (tests run the window headless).
    std::vector<std::string> browser_arguments;
    // Shown, with the address, when a window was wanted but cannot be opened.
    std::string no_window_notice;
    Event* stop = nullptr;
    std::ostream* out = nullptr;  // where the page's address is printed
};

// The desktop start and its shutdown: the guard, the gateway, the page and its server,
// then the window until it closes (or, serving, until `stop` is set); afterwards,
// also after a failure, the window and server stop, the gateway closes, the guard is
// released and the update installer may start, in that order.
void run_desktop(const DesktopParts& parts);

// The whole entry: folder, log, modes, failure handling. Returns the exit status.
struct Modes {
    std::function<void(const std::filesystem::path& root)> self_test;
    std::function<void(const std::filesystem::path& root)> engine_test;
    std::function<std::unique_ptr<Gateway>(const std::filesystem::path& root, bool hardware)> open_gateway;
    std::function<std::filesystem::path()> ui_folder;
};
int run_program(const std::vector<std::string>& arguments, const Modes& modes);

}  // namespace tavrel::app
