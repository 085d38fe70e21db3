/*
 * Runs `run_desktop` in this process with a recording gateway and instance guard supplied through
 * DesktopParts. Each startup and shutdown step writes one line to a shared Journal, and the tests
 * compare the order of those lines. Standard output goes to a locked string buffer that the
 * desktop thread writes and the test reads. Setting `stop_` ends a serving run. The tests cover
 * serving, a failure after the guard is taken, a refused guard, a missing browser, and a headless
 * browser window closed by the page's command.
 */
#include "app/program.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "app/bridge_server.h"
#include "app/browser.h"
#include "base/refusal.h"
#include "support/temp_dir.h"
#include "workspace/app_window.h"

namespace tavrel::app {
namespace {

// Everything the shutdown touches writes one line here, so the order can be read back.
struct Journal {
    // Guards `lines`, since the desktop thread and the test thread both add to it.
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    // Returns a copy so the caller can read it without holding the lock.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

class RecordingGateway final : public Gateway {
public:
    explicit RecordingGateway(Journal& journal) : journal_(journal) {}
    // Answers every method with {"ok": true, "data": null}; "close" and "minimize" are also
    // forwarded to the window when one is set.
    json::Object invoke(const std::string& method, const json::Object&) override {
        journal_.add("invoke " + method);
        if (method == "close" && window_) window_->destroy();
        if (method == "minimize" && window_) window_->minimize();
        json::Object envelope;
        envelope["ok"] = true;
        envelope["data"] = nullptr;
        return envelope;
    }
    // A null window is logged as "window cleared", the step the shutdown order checks for.
    void set_window(workspace::AppWindow* window) override {
        journal_.add(window ? "window set" : "window cleared");
        window_ = window;
    }
    void close() override { journal_.add("gateway closed"); }
    void apply_update() override { journal_.add("update applied"); }

private:
    Journal& journal_;
    workspace::AppWindow* window_ = nullptr;
};

class RecordingGuard final : public InstanceGuard {
public:
    explicit RecordingGuard(Journal& journal) : journal_(journal) {}
    void release() override { journal_.add("guard released"); }

private:
    Journal& journal_;
};

// Standard output as the desktop's thread writes it and the test reads it.
class SharedText : public std::stringbuf {
public:
    // Reads under the same mutex the writers take, so a line is never seen half written.
    std::string text() {
        std::lock_guard lock(mutex_);
        return str();
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
        std::lock_guard lock(mutex_);
        return std::stringbuf::overflow(c);
    }

private:
    std::recursive_mutex mutex_;  // xsputn calls overflow
};

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class DesktopTest : public ::testing::Test {
protected:
    DesktopTest() {
        std::filesystem::create_directories(ui());
        write(ui() / "index.html",
              "<!doctype html><html><head><title>Tavrel</title><style>/*__STYLE__*/</style></head>"
              "<body><script>/*__SCRIPT__*/</script></body></html>");
        write(ui() / "style.css", "body{margin:0}");
        write(ui() / "app.js", "window.startPage = __START_PAGE__;");
        // The data root is the temp folder; the browser test finds its profiles under webview
        // inside it.
        parts_.root = temp_.path();
        parts_.ui = ui();
        // The factories capture this fixture, so both the guard and the gateway log into
        // `journal_`.
        parts_.take_guard = [this] {
            journal_.add("guard taken");
            return std::make_unique<RecordingGuard>(journal_);
        };
        parts_.open_gateway = [this] {
            journal_.add("gateway opened");
            return std::make_unique<RecordingGateway>(journal_);
        };
        // `run_desktop` keeps these pointers, so `stop_` and `out_` must outlive the runner
        // thread.
        parts_.stop = &stop_;
        parts_.out = &out_;
    }

    std::filesystem::path ui() const { return temp_.path() / "ui"; }

    // Runs the desktop on a thread of its own until it returns.
    void start() {
        // Any exception from `run_desktop` becomes a "failed: " line, so the test can read it
        // after join.
        runner_ = std::thread([this] {
            try {
                run_desktop(parts_);
            } catch (const std::exception& failure) {
                journal_.add(std::string("failed: ") + failure.what());
            }
        });
    }

    // The address line once printed.
    std::string address() {
        // 200 rounds of 25 ms, so about 5 seconds for the address line.
        for (int i = 0; i < 200; ++i) {
            const std::string text = printed_.text();
            if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return {};
    }

    void join() {
        if (runner_.joinable()) runner_.join();
    }
    // Stops and joins before the members are destroyed, because the runner still uses `stop_`,
    // `out_` and `journal_`.
    ~DesktopTest() override {
        stop_.set();
        join();
    }

    testing::TempDir temp_;
    Journal journal_;
    Event stop_;
    SharedText printed_;
    // Declared after `printed_`, whose address it takes, so the buffer exists when the stream is
    // built.
    std::ostream out_{&printed_};
    DesktopParts parts_;
    std::thread runner_;
};

TEST_F(DesktopTest, ServingPrintsTheAddressAndShutsDownInOrder) {
    parts_.serve = true;
    start();
    const std::string line = address();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
        << line;
    httplib::Client client("127.0.0.1", std::stoi(match[1]));
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("window.startPage = \"Assistant\";"), std::string::npos);
    const auto answer =
        client.Post("/invoke", {{TOKEN_HEADER, match[2].str()}}, R"({"method": "snapshot"})", "application/json");
    ASSERT_TRUE(answer);
    // The body is the RecordingGateway envelope, which shows the bridge passes the gateway's
    // answer through unchanged.
    EXPECT_EQ(answer->body, R"({"ok": true, "data": null})");

    stop_.set();
    join();
    // The guard is taken before the gateway opens. Shutdown clears the window, closes the gateway,
    // releases the guard, and applies the update last.
    EXPECT_EQ(journal_.all(),
              (std::vector<std::string>{"guard taken", "gateway opened", "invoke snapshot", "window cleared",
                                        "gateway closed", "guard released", "update applied"}));
    // After `run_desktop` returns, the server is gone and a request gets no answer.
    EXPECT_FALSE(client.Get("/"));
}

TEST_F(DesktopTest, FailureAfterTheGuardStillShutsDownAndIsPassedOn) {
    parts_.serve = true;
    // Without app.js the page fails to load after the guard and gateway are open; all six shutdown
    // lines still appear, and the error is passed on as the seventh.
    std::filesystem::remove(ui() / "app.js");
    start();
    join();
    const auto lines = journal_.all();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{"guard taken", "gateway opened", "window cleared", "gateway closed",
                                        "guard released", "update applied"}));
    EXPECT_NE(lines[6].find("failed: "), std::string::npos);
    EXPECT_NE(lines[6].find("app.js"), std::string::npos);
    // Nothing is printed, because the failure comes before the address line.
    EXPECT_EQ(printed_.text(), "");
}

TEST_F(DesktopTest, RefusedGuardStartsNothing) {
    parts_.serve = true;
    // A guard that throws Refusal stops everything: no gateway opens, nothing is shut down, and
    // only the failure line is logged.
    parts_.take_guard = []() -> std::unique_ptr<InstanceGuard> { throw Refusal("Tavrel est déjà ouvert."); };
    start();
    join();
    EXPECT_EQ(journal_.all(), std::vector<std::string>{"failed: Tavrel est déjà ouvert."});
    EXPECT_EQ(printed_.text(), "");
}

TEST_F(DesktopTest, WithoutBrowserTheAddressIsServedAnyway) {
    // Without `serve` but with the NO_BROWSER notice, the address is still printed so the page
    // stays reachable.
    parts_.no_window_notice = NO_BROWSER;
    start();
    EXPECT_NE(address().find("http://127.0.0.1:"), std::string::npos);
    stop_.set();
    join();
    EXPECT_EQ(journal_.all().back(), "update applied");
}

TEST_F(DesktopTest, WindowClosedByThePageEndsTheDesktop) {
    if (testing::test_browser().empty()) GTEST_SKIP() << "no Chromium-family browser on this machine";
    parts_.browser = testing::test_browser();
    parts_.browser_arguments = {"--headless", "--disable-gpu"};
    // Atomic because the runner thread stores the gateway and the test thread reads it.
    std::atomic<RecordingGateway*> gateway{nullptr};
    parts_.open_gateway = [&] {
        journal_.add("gateway opened");
        auto made = std::make_unique<RecordingGateway>(journal_);
        gateway = made.get();
        return made;
    };
    start();
    auto has = [&](const std::string& line) {
        const auto lines = journal_.all();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Up to 600 rounds of 25 ms, so about 15 seconds for the browser window to reach the gateway.
    for (int i = 0; i < 600 && !has("window set"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(has("window set"));
    const auto profiles = temp_.path() / "webview";
    // While the window shows, its browser profile fills root/webview; after shutdown the folder
    // must be empty again.
    EXPECT_FALSE(std::filesystem::is_empty(profiles));
    // The page's "close" command, as the bridge hands it to the gateway.
    gateway.load()->invoke("close", {});
    join();
    EXPECT_EQ(journal_.all(),
              (std::vector<std::string>{"guard taken", "gateway opened", "window set", "invoke close", "window cleared",
                                        "gateway closed", "guard released", "update applied"}));
    EXPECT_TRUE(std::filesystem::is_empty(profiles));
    EXPECT_EQ(printed_.text(), "");  // no address printed while a window shows the page
}

}  // namespace
}  // namespace tavrel::app
