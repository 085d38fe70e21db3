#pragma once

// The application window: a Chromium-family browser in application mode showing the
// bridge server's page, driven over the DevTools pipe. Each run gets a fresh profile
// folder (nothing persists between runs) that is removed when the window is gone.
// An application-mode window keeps the browser's own slim title bar; the page draws
// its bar with the window commands all the same.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/devtools_pipe.h"
#include "workspace/app_window.h"

namespace tavrel::app {

inline constexpr int WINDOW_WIDTH = 1220;
inline constexpr int WINDOW_HEIGHT = 760;
inline constexpr int MINIMUM_WIDTH = 980;
inline constexpr int MINIMUM_HEIGHT = 680;
inline constexpr const char* BACKGROUND_COLOUR = "#f7f8fc";

// The browser to use: TAVREL_BROWSER when set (a path; an empty or missing one means
// none), else Edge in its usual install folders on Windows, Chromium or Chrome in PATH
// elsewhere. Empty when none is found.
std::filesystem::path find_browser();

struct BrowserWindowOptions {
    std::filesystem::path browser;
    std::filesystem::path profiles;            // the webview folder; each run's profile is made inside it
    std::string address;                       // the page, token in the fragment
    std::vector<std::string> extra_arguments;  // tests add --headless and the like
    std::filesystem::path log_file;            // the browser's own output; empty: discarded
};

class BrowserWindow final : public workspace::AppWindow {
public:
    // Starts the browser on the page and applies the window settings. Throws
    // std::system_error when the browser cannot start, DevToolsError when it does not
    // behave; the profile folder is removed again in both cases.
    explicit BrowserWindow(const BrowserWindowOptions& options);
    // Closes the browser if it still runs and removes the profile folder.
    ~BrowserWindow() override;

    void minimize() override;
    void restore() override;
    void toggle_fullscreen() override;
    void destroy() override;

    // Waits at most `seconds` for the window to be gone (closed by the page, the user or
    // the system); true once it is.
    bool wait_closed(double seconds);
    bool closed() const;

    // "normal", "minimized", "maximized" or "fullscreen", with the outer size.
    struct Bounds {
        std::string state;
        int width = 0;
        int height = 0;
    };
    Bounds bounds();
    // Sets the outer size in the normal state (the minimum still applies).
    void resize(int width, int height);

    const std::filesystem::path& profile() const { return profile_; }
    DevToolsPipe& devtools() { return *pipe_; }
    // The page's DevTools session.
    const std::string& page_session() const { return session_; }

private:
    void set_state(const std::string& state);
    void keep_minimum();
    void remove_profile();

    std::filesystem::path profile_;
    std::unique_ptr<DevToolsPipe> pipe_;
    std::string session_;
    long window_id_ = 0;
    std::mutex mutex_;  // one window operation at a time
    std::mutex watch_mutex_;
    std::condition_variable watch_changed_;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace tavrel::app
