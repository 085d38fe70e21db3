/*
 * Opens the application window by starting a browser through a DevToolsPipe and steering it with
 * DevTools commands. The constructor makes a random profile folder, starts the browser on the
 * page, waits for the page target, attaches a session to it and reads the window id. If any of
 * that fails, the browser is ended and the folder removed before the error is rethrown. After
 * that, a watcher thread keeps the window at its minimum size, and the destructor stops the
 * watcher before closing the browser and deleting the profile.
 */
#include "app/browser_window.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "base/crypto.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tavrel::app {

namespace {

json::Object bounds_object(const std::string& state) {
    json::Object bounds;
    bounds["windowState"] = state;
    return bounds;
}

// An unset variable gives nullopt, while one set to an empty string gives an empty path, which
// callers check separately.
std::optional<std::filesystem::path> from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path find_browser() {
    // Once TAVREL_BROWSER is set, nothing else is searched: an empty value or a path that is not a
    // regular file yields an empty path, not a fallback.
    if (const auto named = from_environment("TAVREL_BROWSER")) {
        std::error_code error;
        return !named->empty() && std::filesystem::is_regular_file(*named, error) ? *named : std::filesystem::path();
    }
#ifdef _WIN32
    // Edge ships with Windows 10 and 11; the folders differ between its system-wide
    // and per-user installations.
    for (const char* root : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        const auto folder = from_environment(root);
        if (!folder || folder->empty()) continue;
        const auto candidate = *folder / "Microsoft" / "Edge" / "Application" / "msedge.exe";
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
#else
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    // Each name is tried across every PATH folder before the next name, so a chromium anywhere in
    // PATH wins over a google-chrome in an earlier folder.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"}) {
        std::size_t start = 0;
        // The <= lets a trailing colon yield a final empty segment. For "/usr/bin::/bin" the
        // segments are /usr/bin, an empty one that is skipped, and /bin. The loop ends once start
        // passes the size.
        while (start <= folders.size()) {
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            const std::filesystem::path folder = folders.substr(start, end - start);
            start = end + 1;
            if (folder.empty()) continue;
            const auto candidate = folder / name;
            // A candidate must be executable by this process, not merely present.
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
#endif
    return {};
}

BrowserWindow::BrowserWindow(const BrowserWindowOptions& options) {
    // Eight random bytes in hex give a 16-character folder name, so each window gets its own
    // profile inside the profiles folder.
    profile_ = options.profiles / crypto::hex(crypto::random_bytes(8));
    std::filesystem::create_directories(profile_);
    try {
        std::vector<std::string> arguments = {
            "--app=" + options.address,
            "--user-data-dir=" + profile_.string(),
            "--window-size=" + std::to_string(WINDOW_WIDTH) + "," + std::to_string(WINDOW_HEIGHT),
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-sync",
            "--disable-extensions",
            "--disable-default-apps",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-features=Translate,MediaRouter",
        };
#ifndef _WIN32
        // Chromium refuses to start its sandbox as root (containers, test machines).
        if (::geteuid() == 0) arguments.push_back("--no-sandbox");
#endif
        arguments.insert(arguments.end(), options.extra_arguments.begin(), options.extra_arguments.end());
        pipe_ = std::make_unique<DevToolsPipe>(options.browser, arguments, options.log_file);

        json::Object deny;
        deny["behavior"] = "deny";
        pipe_->call("Browser.setDownloadBehavior", deny);

        // The page's target may take a moment to appear after the browser starts.
        std::string target;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls Target.getTargets every 50 ms for up to 30 seconds. If several page targets are
        // listed, the last one in the answer is kept.
        while (target.empty()) {
            const auto targets = pipe_->call("Target.getTargets");
            if (const auto* infos = json::array(targets, "targetInfos")) {
                for (const auto& info : *infos) {
                    const auto& fields = info.as_object();
                    if (json::text(fields, "type") == "page") target = json::text(fields, "targetId");
                }
            }
            if (!target.empty()) break;
            if (std::chrono::steady_clock::now() > deadline)
                throw DevToolsError("La fenêtre de Tavrel n’est pas apparue.");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        json::Object attach;
        attach["targetId"] = target;
        attach["flatten"] = true;
        // With flatten, the session's traffic shares this pipe, tagged with the returned sessionId
        // that page-level calls then pass.
        session_ = json::text(pipe_->call("Target.attachToTarget", attach), "sessionId");

        json::Object colour;
        colour["r"] = 0xf7;
        colour["g"] = 0xf8;
        colour["b"] = 0xfc;
        colour["a"] = 1;
        json::Object background;
        background["color"] = colour;
        pipe_->call("Emulation.setDefaultBackgroundColorOverride", background, session_);

        json::Object for_target;
        for_target["targetId"] = target;
        window_id_ = json::integer(pipe_->call("Browser.getWindowForTarget", for_target), "windowId");
        resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    } catch (...) {
        // The pipe goes first, so the browser and its helpers are ended before the profile folder
        // they use is deleted.
        pipe_.reset();
        remove_profile();
        throw;
    }
    // Started only after construction succeeded, so the catch block never has a thread to join.
    watcher_ = std::thread([this] { keep_minimum(); });
}

BrowserWindow::~BrowserWindow() {
    {
        // Set under watch_mutex_ so the watcher's predicate cannot miss it between its check and
        // its wait.
        std::lock_guard lock(watch_mutex_);
        stopping_ = true;
    }
    watch_changed_.notify_all();
    // Joined before the pipe is closed and reset, because the watcher calls through pipe_.
    if (watcher_.joinable()) watcher_.join();
    pipe_->close(5.0);
    pipe_.reset();
    remove_profile();
}

void BrowserWindow::remove_profile() {
    // The browser's helpers may still hold files for a moment after it exits.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code error;
        // Up to 20 tries 100 ms apart, about two seconds in all; after that the folder is left in
        // place with no error.
        std::filesystem::remove_all(profile_, error);
        if (!error && !std::filesystem::exists(profile_, error)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The protocol has no minimum size and no resize event, so the window's size is looked
// at a few times a second and brought back to the minimum when the user made it smaller.
void BrowserWindow::keep_minimum() {
    std::unique_lock lock(watch_mutex_);
    // The predicate makes wait_for return true as soon as stopping_ is set, which ends the loop.
    // It returns false after each 300 ms timeout, which runs one check.
    while (!watch_changed_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stopping_; })) {
        if (pipe_->closed()) return;
        // The lock is released during the DevTools calls, which may each wait up to 30 seconds, so
        // the destructor can set stopping_ meanwhile.
        lock.unlock();
        try {
            const Bounds now = bounds();
            // Only a normal window is corrected; an answer without bounds leaves the state empty
            // and is skipped too.
            if (now.state == "normal" && (now.width < MINIMUM_WIDTH || now.height < MINIMUM_HEIGHT)) {
                resize(now.width, now.height);
            }
        } catch (const DevToolsError&) {
            // The window is going away; the loop ends with the pipe.
        }
        lock.lock();
    }
}

BrowserWindow::Bounds BrowserWindow::bounds() {
    json::Object for_window;
    for_window["windowId"] = window_id_;
    const auto answer = pipe_->call("Browser.getWindowBounds", for_window);
    Bounds out;
    if (const auto* fields = json::object(answer, "bounds")) {
        out.state = json::text(*fields, "windowState");
        out.width = static_cast<int>(json::integer(*fields, "width"));
        out.height = static_cast<int>(json::integer(*fields, "height"));
    }
    return out;
}

void BrowserWindow::resize(int width, int height) {
    std::lock_guard lock(mutex_);
    json::Object bounds;
    // resize raises only the side that falls short: 900 by 700 becomes 980 by 700.
    bounds["width"] = std::max(width, MINIMUM_WIDTH);
    bounds["height"] = std::max(height, MINIMUM_HEIGHT);
    json::Object request;
    request["windowId"] = window_id_;
    request["bounds"] = bounds;
    pipe_->call("Browser.setWindowBounds", request);
}

void BrowserWindow::set_state(const std::string& state) {
    std::lock_guard lock(mutex_);
    json::Object request;
    request["windowId"] = window_id_;
    // Chromium refuses to go from one special state to another (minimised to full
    // screen, say) without passing through the normal state.
    if (state != "normal") {
        json::Object ask;
        ask["windowId"] = window_id_;
        const auto current = pipe_->call("Browser.getWindowBounds", ask);
        const auto* fields = json::object(current, "bounds");
        const std::string now = fields ? json::text(*fields, "windowState") : "normal";
        if (now == state) return;
        // For minimized to fullscreen this sends normal here and fullscreen below; from normal,
        // only the call below is made.
        if (now != "normal") {
            request["bounds"] = bounds_object("normal");
            pipe_->call("Browser.setWindowBounds", request);
        }
    }
    // A request for normal skips the read above and always sends just this call.
    request["bounds"] = bounds_object(state);
    pipe_->call("Browser.setWindowBounds", request);
}

void BrowserWindow::minimize() {
    set_state("minimized");
}

void BrowserWindow::restore() {
    set_state("normal");
}

void BrowserWindow::toggle_fullscreen() {
    // The state is read here and again inside set_state. Any state but fullscreen, minimized
    // included, leads to fullscreen.
    set_state(bounds().state == "fullscreen" ? "normal" : "fullscreen");
}

void BrowserWindow::destroy() {
    try {
        pipe_->call("Browser.close", {}, {}, 5.0);
    } catch (const DevToolsError&) {
        // Already closing: the pipe's end tells the program's loop either way.
    }
}

bool BrowserWindow::wait_closed(double seconds) {
    return pipe_->wait_closed(seconds);
}

bool BrowserWindow::closed() const {
    return pipe_->closed();
}

}  // namespace tavrel::app
