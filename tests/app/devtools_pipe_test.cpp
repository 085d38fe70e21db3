/*
 * Tests DevToolsPipe, which starts a browser process and trades JSON commands, answers and events
 * with it. `call` returns a result object or throws DevToolsError, and the pipe stays usable after
 * such an error. Events reach the handler given to `set_event_handler` and can be awaited with
 * `wait_event`. `close` ends the process, after which calls throw. The fixture launches a headless
 * browser for each test, and two further tests run the transport against the echo program and a
 * program path that does not exist.
 */
#include "app/devtools_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

#include "app/browser.h"
#include "support/temp_dir.h"

namespace tavrel::app {
namespace {

class DevToolsPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP inside SetUp stops the test body from running, so the tests never touch a
        // null `pipe_` when no browser is found.
        if (testing::test_browser().empty()) GTEST_SKIP() << "no Chromium-family browser on this machine";
        // The profile lives inside `temp_`, so each test starts from an empty profile that is
        // removed with the fixture.
        auto arguments = testing::headless_flags(temp_.path() / "profile");
        arguments.push_back("about:blank");
        // Constructing the pipe starts the browser, and the browser's own output is written to
        // browser.log in the same folder.
        pipe_ = std::make_unique<DevToolsPipe>(testing::test_browser(), arguments, temp_.path() / "browser.log");
    }

    // `temp_` is declared before `pipe_`, so the pipe and its process are destroyed first and the
    // folder is removed only after that.
    testing::TempDir temp_;
    std::unique_ptr<DevToolsPipe> pipe_;
};

TEST_F(DevToolsPipeTest, AnswersBrowserCommandsAndReportsErrors) {
    const auto version = pipe_->call("Browser.getVersion");
    EXPECT_NE(json::text(version, "product").find("Chrome"), std::string::npos);
    EXPECT_FALSE(json::text(version, "protocolVersion").empty());

    try {
        // The error text must name the unknown method, which shows that the browser's error answer
        // is carried into the exception.
        pipe_->call("Nothing.suchMethod");
        FAIL() << "an unknown method must fail";
    } catch (const DevToolsError& error) {
        EXPECT_NE(std::string(error.what()).find("Nothing.suchMethod"), std::string::npos) << error.what();
    }
    // The pipe stays usable after an error answer.
    EXPECT_TRUE(pipe_->call("Target.getTargets").contains("targetInfos"));
}

TEST_F(DevToolsPipeTest, PageSessionsEvaluateAndDeliverEvents) {
    // The counter is atomic so that the handler and the test's later `load` do not race if events
    // arrive on another thread.
    std::atomic<int> seen{0};
    pipe_->set_event_handler([&](const DevToolsEvent& event) {
        if (event.method == "Target.attachedToTarget") ++seen;
    });
    json::Object create;
    create["url"] = "about:blank";
    const auto target = json::text(pipe_->call("Target.createTarget", create), "targetId");
    ASSERT_FALSE(target.empty());
    json::Object attach;
    attach["targetId"] = target;
    // With flatten set, session traffic shares this pipe and carries a sessionId, which is what
    // the third argument of `call` relies on.
    attach["flatten"] = true;
    const auto session = json::text(pipe_->call("Target.attachToTarget", attach), "sessionId");
    ASSERT_FALSE(session.empty());
    // The second argument is the timeout in seconds, and an empty result means no such event
    // arrived in time.
    const auto attached = pipe_->wait_event("Target.attachedToTarget", 10);
    ASSERT_TRUE(attached);
    EXPECT_EQ(json::text(attached->params, "sessionId"), session);
    EXPECT_GE(seen.load(), 1);

    json::Object expression;
    expression["expression"] = "6 * 7";
    expression["returnByValue"] = true;
    // Passing the session sends the command to the page rather than to the browser.
    const auto evaluated = pipe_->call("Runtime.evaluate", expression, session);
    EXPECT_EQ(json::integer(*json::object(evaluated, "result"), "value"), 42);

    // Events of a page come tagged with its session.
    pipe_->call("Page.enable", {}, session);
    json::Object navigate;
    navigate["url"] = "data:text/html,<title>x</title>";
    pipe_->call("Page.navigate", navigate, session);
    const auto loaded = pipe_->wait_event("Page.loadEventFired", 10);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->session_id, session);
    // Waits 0.2 seconds for an event nobody sends, so the wait must come back empty.
    EXPECT_FALSE(pipe_->wait_event("No.suchEvent", 0.2));
}

TEST_F(DevToolsPipeTest, BrowserCloseEndsTheProcessAndLaterCallsFail) {
    std::atomic<bool> closed_seen{false};
    pipe_->set_closed_handler([&] { closed_seen = true; });
    pipe_->close(10);
    EXPECT_TRUE(pipe_->closed());
    // After `close` has returned, `wait_closed` has to report true and the closed handler must
    // already have run.
    EXPECT_TRUE(pipe_->wait_closed(5));
    EXPECT_TRUE(closed_seen.load());
    EXPECT_THROW(pipe_->call("Browser.getVersion"), DevToolsError);
}

// The transport alone, with a stand-in that speaks the same framing on descriptors 3
// and 4: on Windows this is what shows the C runtime's handle table reaching the child.
TEST(DevToolsPipeTransport, CommandsAnswersEventsAndEndThroughDescriptors3And4) {
#ifdef _WIN32
    const std::filesystem::path echo = "Z:" TAVREL_PIPE_ECHO;
#else
    const std::filesystem::path echo = TAVREL_PIPE_ECHO;
#endif
    // No browser arguments and no log path are given, so only the framing on descriptors 3 and 4
    // is under test.
    DevToolsPipe pipe(echo, {});
    EXPECT_EQ(json::text(pipe.call("Target.getTargets"), "method"), "Target.getTargets");
    // A long command crosses the pipe in several pieces.
    json::Object big;
    // 300000 bytes is far more than the echo's 4096-byte reads, so the command arrives in about 74
    // pieces that must be joined at the NUL.
    big["text"] = std::string(300000, 'x');
    EXPECT_EQ(json::text(pipe.call("Echo.big", big), "method"), "Echo.big");
    // The echo writes Echo.happened before its answer, so the event is already queued when
    // `wait_event` is called.
    EXPECT_EQ(json::text(pipe.call("Echo.event"), "method"), "Echo.event");
    const auto event = pipe.wait_event("Echo.happened", 5);
    ASSERT_TRUE(event);
    // The echo answers Echo.fail with an error object instead of a result, and that must become a
    // DevToolsError.
    EXPECT_THROW(pipe.call("Echo.fail"), DevToolsError);
    pipe.close(5);
    EXPECT_TRUE(pipe.closed());
    EXPECT_THROW(pipe.call("Echo.late"), DevToolsError);
}

TEST(DevToolsPipeStart, MissingProgramIsASystemError) {
    testing::TempDir temp;
    // Starting a program that does not exist throws at construction, not on the first call.
    EXPECT_THROW(DevToolsPipe(temp.path() / "no-such-browser", {}), std::system_error);
}

}  // namespace
}  // namespace tavrel::app
