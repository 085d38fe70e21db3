/*
 * Drives a real Chromium-family browser through BrowserWindow against a live BridgeServer, and
 * skips each test when no such browser is found. The fixture starts a server for PAGE with a
 * handler that logs method names, then opens a window on the server's address with a fresh profile
 * under a temporary directory. evaluate runs script in the page over DevTools and returns its
 * value. The tests cover the page reaching the bridge, removal of the profile, window states, the
 * minimum size, closing by destroy or by killing the browser, and a failed start.
 */
#include "app/browser_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/bridge_server.h"
#include "app/browser.h"
#include "support/temp_dir.h"

namespace tavrel::app {
namespace {

// A page whose script does what the real one does: read the token from the fragment
// and call /invoke with it.
const char* const PAGE = R"(<!doctype html><html><head><title>Tavrel</title>
<style>body{margin:0}</style></head><body><script>
window.callBridge = async (method) => {
  const token = new URLSearchParams(location.hash.slice(1)).get('token');
  const answer = await fetch('/invoke', {method: 'POST', headers: {'X-Tavrel-Token': token,
      'Content-Type': 'application/json'}, body: JSON.stringify({method, data: {}})});
  return JSON.stringify(await answer.json());
};
</script></body></html>)";

class BrowserWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // After a skip the test body does not run, and server_ and window_ stay null.
        if (testing::test_browser().empty()) GTEST_SKIP() << "no Chromium-family browser on this machine";
        server_ =
            std::make_unique<BridgeServer>(hashed_page(PAGE), [this](const std::string& method, const json::Object&) {
                std::lock_guard lock(mutex_);
                methods_.push_back(method);
                json::Object envelope;
                envelope["ok"] = true;
                envelope["data"] = method;
                return envelope;
            });
        BrowserWindowOptions options;
        options.browser = testing::test_browser();
        options.profiles = temp_.path() / "webview";
        // The address carries the token in its fragment, which the script in PAGE reads before
        // calling /invoke.
        options.address = server_->address();
        options.extra_arguments = {"--headless", "--disable-gpu"};
        options.log_file = temp_.path() / "browser.log";
        window_ = std::make_unique<BrowserWindow>(options);
    }

    std::string evaluate(const std::string& expression) {
        json::Object request;
        request["expression"] = expression;
        // awaitPromise makes the call return the settled value of an async expression such as
        // callBridge, and returnByValue puts a plain value under result.value.
        request["awaitPromise"] = true;
        request["returnByValue"] = true;
        const auto answer = window_->devtools().call("Runtime.evaluate", request, window_->page_session());
        return json::text(*json::object(answer, "result"), "value");
    }

    // The page's target starts on about:blank, itself "complete", before the address loads.
    void wait_loaded() {
        const std::string loaded = server_->origin() + " complete";
        // Polls up to 200 times at 50 ms, about 10 s, until both origin and readyState match; it
        // returns either way, and the test's own checks then fail.
        for (int i = 0; i < 200 && evaluate("location.origin + ' ' + document.readyState") != loaded; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    testing::TempDir temp_;
    std::mutex mutex_;
    std::vector<std::string> methods_;
    std::unique_ptr<BridgeServer> server_;
    std::unique_ptr<BrowserWindow> window_;
};

TEST_F(BrowserWindowTest, ShowsThePageWhoseScriptReachesTheBridge) {
    wait_loaded();
    EXPECT_EQ(evaluate("document.title"), "Tavrel");
    EXPECT_EQ(evaluate("location.origin"), server_->origin());
    // The reply is rewritten by the page's JSON.stringify, hence no spaces in the expected text.
    EXPECT_EQ(evaluate("callBridge('snapshot')"), R"({"ok":true,"data":"snapshot"})");
    std::lock_guard lock(mutex_);
    // The call went through the real fetch path and reached the handler exactly once.
    EXPECT_EQ(methods_, std::vector<std::string>{"snapshot"});
}

TEST_F(BrowserWindowTest, ProfileIsFreshAndRemovedWithTheWindow) {
    const auto profile = window_->profile();
    // Each window gets its own directory under options.profiles, which is deleted when the window
    // is destroyed.
    EXPECT_EQ(profile.parent_path(), temp_.path() / "webview");
    EXPECT_TRUE(std::filesystem::exists(profile));
    window_.reset();
    EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST_F(BrowserWindowTest, WindowOperationsChangeItsState) {
    const auto first = window_->bounds();
    EXPECT_EQ(first.state, "normal");
    EXPECT_EQ(first.width, WINDOW_WIDTH);
    EXPECT_EQ(first.height, WINDOW_HEIGHT);
    window_->minimize();
    EXPECT_EQ(window_->bounds().state, "minimized");
    window_->restore();
    EXPECT_EQ(window_->bounds().state, "normal");
    window_->toggle_fullscreen();
    EXPECT_EQ(window_->bounds().state, "fullscreen");
    window_->toggle_fullscreen();
    EXPECT_EQ(window_->bounds().state, "normal");
    // From minimised straight to full screen, which the browser allows only through
    // the normal state.
    window_->minimize();
    window_->toggle_fullscreen();
    EXPECT_EQ(window_->bounds().state, "fullscreen");
}

TEST_F(BrowserWindowTest, SizeIsKeptAtOrAboveTheMinimum) {
    window_->resize(500, 300);
    auto now = window_->bounds();
    // A size below the minimum is raised to MINIMUM_WIDTH by MINIMUM_HEIGHT, the 500 by 300 asked
    // for being under both.
    EXPECT_EQ(now.width, MINIMUM_WIDTH);
    EXPECT_EQ(now.height, MINIMUM_HEIGHT);
    window_->resize(1000, 700);
    now = window_->bounds();
    EXPECT_EQ(now.width, 1000);
    EXPECT_EQ(now.height, 700);

    // Made smaller from outside (as a user dragging the border would), it grows back.
    json::Object bounds;
    bounds["width"] = 600;
    bounds["height"] = 400;
    json::Object request;
    request["windowId"] = 0;
    json::Object for_target;
    // Finds the page target's id to ask which window holds it; if several pages exist, the last
    // one listed wins.
    const auto targets = window_->devtools().call("Target.getTargets");
    for (const auto& info : *json::array(targets, "targetInfos")) {
        if (json::text(info.as_object(), "type") == "page")
            for_target["targetId"] = json::text(info.as_object(), "targetId");
    }
    request["windowId"] = json::integer(window_->devtools().call("Browser.getWindowForTarget", for_target), "windowId");
    request["bounds"] = bounds;
    // This resize goes straight to DevTools and bypasses BrowserWindow::resize, so the size comes
    // back only through the window's own watching.
    window_->devtools().call("Browser.setWindowBounds", request);
    // Waits up to 40 times 100 ms, about 4 s, for the width to grow back.
    for (int i = 0; i < 40 && window_->bounds().width < MINIMUM_WIDTH; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    now = window_->bounds();
    EXPECT_EQ(now.width, MINIMUM_WIDTH);
    EXPECT_EQ(now.height, MINIMUM_HEIGHT);
}

TEST_F(BrowserWindowTest, DestroyClosesTheWindow) {
    // While the window is open, a wait of 0.2 seconds times out and reports false.
    EXPECT_FALSE(window_->wait_closed(0.2));
    window_->destroy();
    EXPECT_TRUE(window_->wait_closed(10));
    EXPECT_TRUE(window_->closed());
}

TEST_F(BrowserWindowTest, BrowserEndedByTheSystemEndsTheWindow) {
    // A headless browser stays up when its last page closes, so the system's end of the
    // window is played by ending the browser process.
    testing::kill_process(window_->devtools().pid());
    EXPECT_TRUE(window_->wait_closed(10));
    EXPECT_TRUE(window_->closed());
    window_->destroy();  // too late to matter, and harmless
}

TEST(BrowserWindowStart, MissingBrowserFailsAndLeavesNoProfile) {
    testing::TempDir temp;
    BrowserWindowOptions options;
    // A browser path that does not exist, so the launch fails with a system_error.
    options.browser = temp.path() / "no-browser";
    options.profiles = temp.path() / "webview";
    options.address = "http://127.0.0.1:1/";
    EXPECT_THROW(BrowserWindow{options}, std::system_error);
    // The profile made for the failed launch is removed, leaving the directory empty; is_empty
    // would throw if the directory itself were gone.
    EXPECT_TRUE(std::filesystem::is_empty(options.profiles));
}

}  // namespace
}  // namespace tavrel::app
