// The whole path with real processes: a release served over HTTPS whose server
// program is the test engine, installed, started as a child process, asked to pull
// a model, warmed up, asked a question, and closed with its process tree.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "ai/assistant.h"
#include "ai/install_local.h"
#include "engine_fixture.h"
#include "release_server.h"
#include "support/processes.h"

namespace tavrel::ai {
namespace {

TEST(EndToEnd, InstallStartPullWarmUpAnswerAndClose) {
    testing::TempDir dir;
    const auto root = dir.path() / "runtime";
    testing::set_env("TAVREL_ENGINE_DIR", root.string());
    {
        // The probe claims a free port and is destroyed at the end of the block, leaving that port
        // set for the engine started later.
        fakes::FakeEngine probe;
        testing::set_env("TAVREL_ENGINE_PORT", std::to_string(probe.listen()));
    }
    // The installed test engine program reads these: one makes it start a runner child, the other
    // scripts its pulls and chat.
    testing::set_env("FAKE_ENGINE_RUNNER", "1");
    testing::set_env("FAKE_ENGINE_SCRIPT", R"({"pullable": ["qwen3:4b-instruct-2507-q4_K_M"],
        "chat": {"pieces": ["La TVA ", "est de 20 %."], "metrics": {"eval_count": 2}}})");

    testing::ReleaseServer release;
    const std::string program = testing::read_file(testing::fake_engine_program());
    ASSERT_FALSE(program.empty());
    // The member name comes from program_path, so the extracted program is the file start() runs,
    // next to a library file.
    release.publish(testing::make_zip(
        {{program_path("").filename().string(), program, 0755}, {"lib/ollama/runner.txt", "bibliothèque"}}));

    std::vector<std::string> reports;
    auto progress = [&](const std::string& text) { reports.push_back(text); };
    install(progress, release.settings(root));
    EXPECT_EQ(reports.back(), "Moteur local installé.");
    EXPECT_TRUE(installed());

    LocalEngine engine;
    engine.start();
    // The server has just started, so the model is not pulled yet.
    EXPECT_FALSE(model_ready(MODEL));
    reports.clear();
    // The progress texts come from the server's pull lines, first "pulling manifest" and last
    // "success".
    pull_model(progress, MODEL);
    EXPECT_EQ(reports.front(), "pulling manifest");
    EXPECT_EQ(reports.back(), "success");
    EXPECT_TRUE(model_ready(MODEL));
    // The server keeps its models in the runtime folder it was given.
    EXPECT_NE(testing::read_file(root / "models" / "fake-models.txt").find(MODEL), std::string::npos);

    AssistantClient client(json::Object{{"model", MODEL}});
    EXPECT_EQ(client.warmup().at("done_reason").as_string(), "load");
    std::string streamed;
    const Answer answer = client.stream(json::Object{{"name", "Comptabilité"}},
                                        json::Array{json::Object{{"role", "user"}, {"text", "Taux de TVA ?"}}},
                                        [&](const std::string& piece) { streamed += piece; });
    EXPECT_EQ(answer.text, "La TVA est de 20 %.");
    EXPECT_EQ(streamed, answer.text);
    EXPECT_EQ(answer.metrics.at("eval_count").as_int64(), 2);

    std::smatch match;
    const std::string log = testing::read_file(root / "engine.log");
    // The server logs its runner child's process id, which must be alive before close and gone
    // after.
    ASSERT_TRUE(std::regex_search(log, match, std::regex(R"(child (\d+))"))) << log;
    const long runner = std::stol(match[1]);
    EXPECT_TRUE(testing::alive(runner));

    engine.close();
    EXPECT_FALSE(model_ready(MODEL));
    // Polls up to 100 times at 50 ms, since the runner may take a moment to exit after close.
    for (int i = 0; i < 100 && testing::alive(runner); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(testing::alive(runner));

    // Empty values reset the settings so later tests in the same process start from their
    // defaults.
    for (const char* name : {"TAVREL_ENGINE_DIR", "TAVREL_ENGINE_PORT", "FAKE_ENGINE_RUNNER", "FAKE_ENGINE_SCRIPT"})
        testing::set_env(name, "");
}

}  // namespace
}  // namespace tavrel::ai
