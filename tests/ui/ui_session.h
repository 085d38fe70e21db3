#pragma once

// One end-to-end session: the real program started in its serving mode on a fresh data
// folder, its engine pointed at the test engine, and a headless Chromium tab showing the
// page through the DevTools pipe. Scenarios drive the page as a user would: keys, text
// typed into the focused field, mouse clicks at an element's centre, files chosen in a
// file input; they read what the page shows with small expressions.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/devtools_pipe.h"
#include "base/json.h"
#include "base/process.h"
#include "fakes/fake_engine.h"
#include "support/temp_dir.h"

namespace tavrel::testing {

struct UiOptions {
    json::Object engine_script;  // the test engine's script (models, answers)
    // Called with the data folder before the program starts (to leave an older library).
    std::function<void(const std::filesystem::path&)> prepare_data;
    int width = 980;
    int height = 680;
};

class UiSession {
public:
    explicit UiSession(UiOptions options = {});
    ~UiSession();
    UiSession(const UiSession&) = delete;
    UiSession& operator=(const UiSession&) = delete;

    const std::filesystem::path& folder() const { return temp_.path(); }
    fakes::FakeEngine& engine() { return *engine_; }
    // Addresses the program was asked to open in the user's browser, one a line.
    std::filesystem::path opened_log() const { return temp_.path() / "opened.log"; }

    // Evaluates an expression in the page (promises awaited) and gives its value; a thrown
    // exception fails with its description.
    json::Value eval(const std::string& expression);
    std::string eval_text(const std::string& expression);
    bool eval_bool(const std::string& expression);
    // Polls the expression every 100 ms until it is true; false after `seconds`.
    bool wait_until(const std::string& expression, double seconds = 10.0);

    // Keyboard: one named key ("Tab", "Enter", "Escape"…) with optional Shift, and text
    // typed into whatever has the focus.
    void press(const std::string& key, bool shift = false);
    void type(const std::string& text);
    // A real mouse click at the centre of the first element matching `selector`.
    void click(const std::string& selector);
    // Chooses files in a file input, as the file dialog would.
    void choose_files(const std::string& selector, const std::filesystem::path& file);

    void reload();

    // Fields of the registration form filled by typing, "Rester connecté" ticked when asked,
    // then submitted with Enter; waits for the workspace to show.
    void register_account(bool remember = true);
    // The same with a chosen password; false when the page shows a refusal instead.
    bool try_register(bool remember, const std::string& password);
    // The text of a form's error slot.
    std::string error_of(const std::string& form_selector);

    // What the page's Content-Security-Policy refused since the last load, one a line.
    std::string policy_violations();

    // Everything the program and the browser wrote, for failure messages.
    std::string logs() const;

private:
    json::Object call(const std::string& method, json::Object params = {}, double timeout = 30.0);
    void navigate(const std::string& address);

    TempDir temp_;
    std::unique_ptr<fakes::FakeEngine> engine_;
    std::unique_ptr<process::Child> program_;
    std::unique_ptr<app::DevToolsPipe> browser_;
    std::string session_;
    std::string address_;
};

// A JavaScript string literal holding `text` (for expressions built in tests).
std::string js_string(const std::string& text);

}  // namespace tavrel::testing
