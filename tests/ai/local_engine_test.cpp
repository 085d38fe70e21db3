/*
 * Tests the local engine module on two levels. The LocalOpen tests use the in-process test engine
 * to check that local_open reaches only the configured loopback endpoint, never follows redirects
 * or proxies and reports status codes. They also check that model_ready and pull_model read the
 * server as expected, with progress throttled by a replaceable clock. The Engine tests put a copy
 * of the test engine program in a temporary runtime folder and run LocalEngine start and close as
 * real processes, checking its environment, log, adoption of an already running server, start
 * failures and cancellation. RootPath checks how the runtime folder is chosen from the
 * environment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/clock.h"
#include "base/process.h"
#include "base/refusal.h"
#include "engine_fixture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tavrel::ai {
namespace {

using testing::alive;
using testing::read_file;
using testing::set_env;
using SteadyClock = std::chrono::steady_clock;

class LocalOpen : public testing::EngineTest {};

TEST_F(LocalOpen, OnlyAddressesUnderTheEndpointAreOpened) {
    const std::string base = endpoint();
    // Each address differs from the endpoint in one way: a longer port, another host name, https,
    // no port, a file URL, or nothing at all. All must be refused with the same sentence.
    for (const std::string& url : std::vector<std::string>{
             base, base + "0/api/version", "http://localhost:" + std::to_string(engine_port()) + "/",
             "https://127.0.0.1:" + std::to_string(engine_port()) + "/api/version", "http://127.0.0.1/api/version",
             "file:///etc/passwd", std::string()}) {
        SCOPED_TRACE(url);
        try {
            local_open(url);
            ADD_FAILURE() << "opened";
        } catch (const Refusal& refusal) {
            EXPECT_STREQ(refusal.what(), "Adresse non locale refusée.");
        }
    }
    // The one accepted address is also the only request the engine saw, so no refused address went
    // out.
    EXPECT_EQ(json::parse(local_open(base + "/api/version")->read_all()).at("version").as_string(), "0.34.0");
    EXPECT_TRUE(engine->requests().size() == 1u);
}

TEST_F(LocalOpen, RedirectsAndProxiesAreNeverFollowed) {
    // A proxy from the environment would take the request elsewhere; nothing answers
    // on that port, so a used proxy would fail the exchange.
    set_env("http_proxy", "http://127.0.0.1:9");
    set_env("HTTP_PROXY", "http://127.0.0.1:9");
    // local_open must ignore both spellings of the proxy variable.
    EXPECT_NO_THROW(local_open(endpoint() + "/api/tags")->read_all());
    set_env("http_proxy", "");
    set_env("HTTP_PROXY", "");

    // Every path now redirects to the endpoint's own version path, still local, and even that must
    // not be followed.
    engine->set_script({{"redirect_all", endpoint() + "/api/version"}});
    try {
        local_open(endpoint() + "/api/tags")->read_all();
        ADD_FAILURE() << "followed";
    } catch (const EngineError& error) {
        EXPECT_STREQ(error.what(), "Redirection refusée : Tavrel communique uniquement avec son moteur local.");
    }
    // The two requests are the earlier /api/tags and the redirected one.
    EXPECT_EQ(engine->requests().size(), 2u);  // the redirect target was not asked
    // model_ready lets the redirect refusal through as EngineError instead of answering false as
    // it does when the server is down.
    EXPECT_THROW(model_ready(FAST_MODEL), EngineError);
}

TEST_F(LocalOpen, StatusErrorsCarryTheirCode) {
    try {
        local_open(endpoint() + "/api/nothing")->read_all();
        ADD_FAILURE() << "no failure";
    } catch (const StatusError& error) {
        EXPECT_EQ(error.status(), 404);
    }
}

TEST_F(LocalOpen, ModelReadyComparesNamesExactly) {
    // A name with an extra suffix does not count as FAST_MODEL, and case differences count too.
    engine->set_script({{"models", json::Array{"qwen3:1.7b-q8_0", MODEL}}});
    EXPECT_TRUE(model_ready());
    EXPECT_TRUE(model_ready(MODEL));
    EXPECT_FALSE(model_ready(FAST_MODEL));
    EXPECT_FALSE(model_ready("QWEN3:4B-INSTRUCT-2507-Q4_K_M"));
    engine.reset();
    EXPECT_FALSE(model_ready(MODEL));  // server down
}

// A monotonic clock that moves 2.5 s each time it is read: one read per line, so
// every second line is more than 4 s after the previous report.
class StridingClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall() const override { return {}; }
    double monotonic() const override { return now_ += 2.5; }

private:
    mutable double now_ = 0;
};

TEST_F(LocalOpen, PullReportsThrottledProgressTexts) {
    // 2411724800 bytes are exactly 2300 MiB, so the half-way line reads 1150 / 2300 Mo.
    engine->set_script({{"models", json::Array{}},
                        {"pullable", json::Array{MODEL}},
                        {"pull_layers", 1},
                        {"pull_total", 2411724800LL}});
    set_clock(std::make_shared<StridingClock>());
    std::vector<std::string> reports;
    // With no model given, the pull asks for MODEL, as the recorded body below shows.
    pull_model([&](const std::string& text) { reports.push_back(text); });
    set_clock(nullptr);
    // Lines: manifest, 0 / half / all of one layer, verifying, writing, removing, success.
    EXPECT_EQ(reports, (std::vector<std::string>{"pulling manifest", "Modèle : 1150 / 2300 Mo",
                                                 "verifying sha256 digest", "removing unused layers", "success"}));
    EXPECT_TRUE(model_ready(MODEL));
    EXPECT_EQ(json::write(bodies("/api/pull").back()), R"({"model": "qwen3:4b-instruct-2507-q4_K_M", "stream": true})");

    // Without the clock moving, only the first line and "success".
    reports.clear();
    // A ManualClock that is never advanced keeps every later line within the throttle window.
    auto frozen = std::make_shared<ManualClock>();
    set_clock(frozen);
    pull_model([&](const std::string& text) { reports.push_back(text); }, MODEL);
    set_clock(nullptr);
    EXPECT_EQ(reports, (std::vector<std::string>{"pulling manifest", "success"}));
}

TEST_F(LocalOpen, PullFailuresAndAbort) {
    engine->set_script({{"pullable", json::Array{}}});
    try {
        // A six-character prefix of an allowed name is refused locally, as the empty list of pull
        // bodies shows.
        pull_model([](const std::string&) {}, FAST_MODEL.substr(0, 6));
        ADD_FAILURE() << "accepted";
    } catch (const Refusal& refusal) {
        EXPECT_STREQ(refusal.what(), "Modèle non autorisé.");
    }
    EXPECT_TRUE(bodies("/api/pull").empty());

    // Nothing is pullable under this script, so the server's own error text comes back as
    // EngineError.
    engine->set_script({{"models", json::Array{}}});  // the server does not know it
    try {
        pull_model([](const std::string&) {}, MODEL);
        ADD_FAILURE() << "no failure";
    } catch (const EngineError& error) {
        EXPECT_STREQ(error.what(), "pull model manifest: file does not exist");
    }

    // The callback's own failure comes out unchanged.
    engine->set_script({{"pullable", json::Array{MODEL}}});
    struct Interrupted : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // The callback throws on its first report, and the exception keeps its type instead of being
    // wrapped in EngineError.
    EXPECT_THROW(pull_model([](const std::string&) { throw Interrupted("Installation interrompue."); }), Interrupted);
}

// The engine with a runtime folder whose server program is the test engine.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own runtime folder and free port, both given to the code under test
        // through the environment.
        set_env("TAVREL_ENGINE_DIR", root.path().string());
        port = free_port();
        set_env("TAVREL_ENGINE_PORT", std::to_string(port));
        std::filesystem::create_directories(root.path() / "engine");
        // The test engine program is copied where program_path expects the server.
        std::filesystem::copy_file(testing::fake_engine_program(), program_path(root.path()));
    }
    void TearDown() override {
        // Clears every variable a test may set, so later tests start from the defaults.
        for (const char* name : {"TAVREL_ENGINE_DIR", "TAVREL_ENGINE_PORT", "FAKE_ENGINE_RUNNER", "FAKE_ENGINE_EXIT",
                                 "FAKE_ENGINE_SCRIPT", "TAVREL_PROBE"})
            set_env(name, "");
    }
    static int free_port() {
        fakes::FakeEngine probe;
        return probe.listen();  // closed again at once
    }
    // A 5 s time-out bounds each fetch.
    std::string fetch(const std::string& path) { return local_open(endpoint() + path, 5)->read_all(); }
    // The runner's process id from the server log, or 0 while the log has no such line.
    long runner_pid() {
        const std::regex pattern(R"(child (\d+))");
        std::smatch match;
        const std::string log = read_file(root.path() / "engine.log");
        return std::regex_search(log, match, pattern) ? std::stol(match[1]) : 0;
    }

    testing::TempDir root;
    int port = 0;
};

TEST_F(Engine, StartSpawnsTheServerWithItsEnvironmentAndCloseEndsItsTree) {
    set_env("FAKE_ENGINE_RUNNER", "1");
    set_env("TAVREL_PROBE", "inherited");
    // A log from an earlier start, so the test can check that the new start appends.
    testing::write_text(root.path() / "engine.log", "previous start\n");
    LocalEngine engine;
    engine.start();
    // The test engine reports the environment it was started with: the variables start sets,
    // followed by the inherited probe.
    const json::Value environment = json::parse(fetch("/fake/environment"));
    const auto models = std::filesystem::absolute(root.path() / "models").string();
    EXPECT_EQ(json::write(environment),
              "{\"OLLAMA_HOST\": \"127.0.0.1:" + std::to_string(port) +
                  "\", \"OLLAMA_NO_CLOUD\": \"1\", \"OLLAMA_MODELS\": " + json::write(json::Value(models)) +
                  ", \"OLLAMA_CONTEXT_LENGTH\": \"4096\", \"OLLAMA_NUM_PARALLEL\": \"1\", \"OLLAMA_KEEP_ALIVE\": "
                  "\"30m\", \"OLLAMA_FLASH_ATTENTION\": \"1\", \"OLLAMA_KV_CACHE_TYPE\": \"q8_0\", \"TAVREL_PROBE\": "
                  "\"inherited\"}");
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "models"));
    const std::string log = read_file(root.path() / "engine.log");
    EXPECT_EQ(log.rfind("previous start\n", 0), 0u);  // appended, not replaced
    EXPECT_NE(log.find("listening 127.0.0.1:" + std::to_string(port)), std::string::npos);
    const long runner = runner_pid();
    ASSERT_GT(runner, 0);
    EXPECT_TRUE(alive(runner));

    engine.close();
    // After close nothing answers: model_ready says false and a direct fetch fails at the HTTP
    // level.
    EXPECT_FALSE(model_ready(FAST_MODEL));
    EXPECT_THROW(fetch("/api/version"), http::Error);
    for (int i = 0; i < 100 && alive(runner); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(alive(runner));
    // A closed LocalEngine refuses to start again.
    try {
        engine.start();
        ADD_FAILURE() << "started after close";
    } catch (const EngineError& error) {
        EXPECT_STREQ(error.what(), "Tavrel est fermé.");
    }
}

TEST_F(Engine, AServerAlreadyAnsweringIsAdoptedAndLeftRunning) {
    fakes::FakeEngine running(json::Object{{"models", json::Array{FAST_MODEL}}});
    // A server already answers on the configured port before start.
    running.listen("127.0.0.1", port);
    LocalEngine engine;
    const auto start = SteadyClock::now();
    engine.start();
    // start adopts it within 2 s and spawns nothing, and close leaves it running.
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "engine.log"));  // nothing spawned
    engine.close();
    EXPECT_TRUE(model_ready(FAST_MODEL));
}

TEST_F(Engine, StartFailures) {
    {
        // The program exits at once, so start's readiness wait fails with the log hint.
        set_env("FAKE_ENGINE_EXIT", "1");
        LocalEngine engine;
        try {
            engine.start();
            ADD_FAILURE() << "started";
        } catch (const EngineError& error) {
            EXPECT_STREQ(error.what(), "Le moteur local n’a pas démarré. Consultez engine.log.");
        }
        // close after a failed start must not throw.
        engine.close();
        set_env("FAKE_ENGINE_EXIT", "");
    }
    {
        // Without the program file, installed() is false and start says how to install.
        std::filesystem::remove(program_path(root.path()));
        EXPECT_FALSE(installed());
        LocalEngine engine;
        try {
            engine.start();
            ADD_FAILURE() << "started";
        } catch (const EngineError& error) {
            EXPECT_STREQ(error.what(),
                         "Le moteur local n’est pas installé. Dans Paramètres, choisissez Installer / réparer l’IA "
                         "locale.");
        }
    }
}

TEST_F(Engine, CloseDuringTheReadinessWaitCancelsTheStartAndEndsTheTree) {
    // A server that never listens: its runner starts, then it waits.
    std::filesystem::remove(program_path(root.path()));
    set_env("FAKE_ENGINE_RUNNER", "1");
    set_env("FAKE_ENGINE_EXIT", "");
    // The server waits far longer than the test before listening, so start stays in its readiness
    // wait.
    set_env("FAKE_ENGINE_SCRIPT", R"({"listen_after_ms": 600000})");
    std::filesystem::copy_file(testing::fake_engine_program(), program_path(root.path()));
    LocalEngine engine;
    std::string failure;
    std::thread starter([&] {
        try {
            engine.start();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    long runner = 0;
    // Polls up to 10 s for the runner to appear in the log, which shows that start is waiting.
    for (int i = 0; i < 200 && runner == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        runner = runner_pid();
    }
    ASSERT_GT(runner, 0);
    const auto closing = SteadyClock::now();
    // close from another thread must cancel the waiting start within 3 s: start throws its
    // cancellation sentence and the runner tree ends.
    engine.close();
    starter.join();
    EXPECT_LT(SteadyClock::now() - closing, std::chrono::seconds(3));
    EXPECT_EQ(failure, "Démarrage annulé.");
    for (int i = 0; i < 100 && alive(runner); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(alive(runner));
}

// root_path reads the environment at each call. A non-empty TAVREL_ENGINE_DIR wins, otherwise
// LOCALAPPDATA/Tavrel/runtime is used.
TEST(RootPath, FollowsTheSettingsAtEachCall) {
    const char* before = std::getenv("LOCALAPPDATA");
    const std::string saved = before ? before : "";
    testing::set_env("TAVREL_ENGINE_DIR", "");
    testing::set_env("LOCALAPPDATA", "/tmp/local app");
    EXPECT_EQ(root_path(), std::filesystem::path("/tmp/local app") / "Tavrel" / "runtime");
    testing::set_env("TAVREL_ENGINE_DIR", "/tmp/moteur");
    EXPECT_EQ(root_path(), std::filesystem::path("/tmp/moteur"));
    testing::set_env("TAVREL_ENGINE_DIR", "");
    // Restores LOCALAPPDATA, though a value that was unset comes back as empty.
    testing::set_env("LOCALAPPDATA", saved);
}

}  // namespace
}  // namespace tavrel::ai
