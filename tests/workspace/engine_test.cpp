/*
 * Tests how a workspace controller supervises a local AI engine, using a fake engine that logs
 * every request and a release server for installs. The tests cover which model start-up picks from
 * the installed models and any stored preferences, the status text it leaves, and when it warms a
 * model. They also check that restart, model switching and installation are refused while other
 * work runs, and how a chat waits for start-up under a manual clock. The EngineSupervision fixture
 * seeds or reads the preferences in the store, and EngineInstallation adds a published release
 * zip.
 */
#include <gtest/gtest.h>

#include <future>

#include "base/clock.h"
#include "store/store.h"
#include "workspace_fixture.h"

// httplib after the desktop headers (see workspace_fixture.h).
#include "../ai/release_server.h"

namespace tavrel::testing {
namespace {

// The tests expect ready to be false exactly when the status equals this text.
constexpr std::string_view NO_MODEL =
    "Aucun modèle installé. Dans Paramètres, choisissez « Installer / réparer l’IA locale ».";
constexpr std::string_view FAST_READY = "IA locale prête · mode rapide";
constexpr std::string_view DEEP_READY = "IA locale prête · mode approfondi";
constexpr std::string_view WARMING = "Préchauffage du modèle pour répondre plus vite…";

class EngineSupervision : public WorkspaceTest {
protected:
    // Writes preferences straight into the workspace database under the fixed id "desktop", so a
    // controller opened afterwards finds them as stored settings; it must run before open().
    void seed_preferences(json::Object preferences) {
        store::Store seed(folder.path() / "workspace" / "tavrel.sqlite3");
        preferences["id"] = "desktop";
        seed.save("desktop_settings", preferences);
    }
    // Lists the model named in each /api/generate request, in order; the tests count these as
    // warm-ups. The fake engine's log is not cleared between controllers, so callers compare
    // against a count taken beforehand.
    std::vector<std::string> warmed_models() const {
        std::vector<std::string> out;
        for (const auto& request : engine->requests())
            if (request.at("path").as_string() == "/api/generate")
                out.emplace_back(json::parse(request.at("body").as_string()).as_object().at("model").as_string());
        return out;
    }
    // Returns a detached copy of the first desktop_settings record, or nullopt when start-up saved
    // nothing.
    std::optional<json::Object> stored_preferences() {
        auto listed = controller->store.list("desktop_settings");
        if (listed.empty()) return std::nullopt;
        return json::detached(listed.front());
    }
};

TEST_F(EngineSupervision, ModelSituations) {
    struct Case {
        std::string name;
        json::Array installed;
        json::Object preferences;  // empty: none stored
        std::string_view status;
        std::string model;  // of the preferences afterwards
        bool saved;         // whether a start-up wrote the preferences
    };
    const std::string fast(ai::FAST_MODEL), deep(ai::MODEL);
    // For example, in "deep only, fast chosen" the stored fast choice is not installed, so
    // start-up falls back to deep, reports DEEP_READY and rewrites the preferences. In "none" the
    // snapshot still names the fast model, but nothing is saved or warmed.
    const std::vector<Case> cases = {
        {"fast only, fresh", json::Array{fast}, {}, FAST_READY, fast, false},
        {"fast only, preferences on the deep model",
         json::Array{fast},
         {{"model", deep}, {"generalist_v2", true}},
         FAST_READY,
         fast,
         true},
        {"both, choice not settled", json::Array{fast, deep}, {}, DEEP_READY, deep, true},
        {"both, fast chosen",
         json::Array{fast, deep},
         {{"model", fast}, {"generalist_v2", true}},
         FAST_READY,
         fast,
         false},
        {"deep only, fast chosen",
         json::Array{deep},
         {{"model", fast}, {"generalist_v2", true}},
         DEEP_READY,
         deep,
         true},
        {"none", json::Array{}, {}, NO_MODEL, fast, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // The previous controller is dropped before its workspace folder is deleted, so
        // preferences from one case cannot reach the next.
        controller.reset();
        std::filesystem::remove_all(folder.path() / "workspace");
        if (!item.preferences.empty()) seed_preferences(item.preferences);
        engine->set_script(json::Object{{"models", item.installed}});
        // Baseline for the warm-up count, because the request log keeps earlier cases' warm-ups.
        const std::size_t warmups_before = warmed_models().size();
        auto& c = open();
        c.start_engine();
        EXPECT_EQ(c.engine_status.get(), item.status);
        EXPECT_EQ(c.ready.load(), item.status != NO_MODEL);
        EXPECT_FALSE(c.starting.load());
        EXPECT_EQ(c.snapshot().at("engine").as_object().at("model").as_string(), item.model);
        const auto stored = stored_preferences();
        // Rewritten preferences must carry the chosen model and generalist_v2; unseeded cases must
        // store nothing; seeded preferences that were kept as they are go unchecked.
        if (item.saved) {
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->at("model").as_string(), item.model);
            EXPECT_EQ(stored->at("generalist_v2"), json::Value(true));
        } else if (item.preferences.empty()) {
            EXPECT_FALSE(stored);
        }
        const auto warmed = warmed_models();
        // A usable model is warmed exactly once, and with the model that was chosen.
        if (item.status == NO_MODEL) {
            EXPECT_EQ(warmed.size(), warmups_before);
        } else {
            ASSERT_EQ(warmed.size(), warmups_before + 1);
            EXPECT_EQ(warmed.back(), item.model);
        }
    }
}

// Start-up first picks deep; set_model switches to fast in the background, so the test polls until
// it settles. A second start_engine still says fast, which shows the choice was persisted.
TEST_F(EngineSupervision, ChoosingTheFastModelSticksAfterTheFirstSwitch) {
    engine->set_script(json::Object{{"models", json::Array{ai::FAST_MODEL, ai::MODEL}}});
    auto& c = open();
    c.start_engine();
    EXPECT_EQ(c.engine_status.get(), DEEP_READY);
    EXPECT_EQ(json::write(invoke("set_model", json::Object{{"model", ai::FAST_MODEL}})),
              R"({"ok": true, "data": true})");
    ASSERT_TRUE(eventually([&] { return c.engine_status.get() == FAST_READY && !c.starting.load(); }));
    c.start_engine();
    EXPECT_EQ(c.engine_status.get(), FAST_READY);
    EXPECT_EQ(stored_preferences()->at("model").as_string(), ai::FAST_MODEL);
}

TEST_F(EngineSupervision, AnEngineThatIsNotInstalledLeavesItsReasonAsStatus) {
    // The engine directory points at an empty folder, so no engine program can be found.
    set_env("TAVREL_ENGINE_DIR", (folder.path() / "vide").string());
    auto& c = open();
    c.start_engine();
    EXPECT_EQ(c.engine_status.get(),
              "Le moteur local n’est pas installé. Dans Paramètres, choisissez Installer / réparer l’IA locale.");
    EXPECT_FALSE(c.ready.load());
    EXPECT_FALSE(c.starting.load());
}

// The 600 ms generate delay keeps the warm-up running long enough to observe WARMING and the
// starting flag.
TEST_F(EngineSupervision, RestartAnswersAtOnceAndDoesNothingWhileBusy) {
    engine->set_script(
        json::Object{{"models", json::Array{ai::FAST_MODEL}}, {"generate", json::Object{{"delay_ms", 600}}}});
    auto& c = open();
    EXPECT_EQ(json::write(invoke("restart_engine")), R"({"ok": true, "data": null})");
    ASSERT_TRUE(eventually([&] { return c.engine_status.get() == WARMING; }));
    EXPECT_TRUE(c.starting.load());
    // While a start-up runs: nothing more starts, and models cannot be switched.
    EXPECT_EQ(json::write(invoke("restart_engine")), R"({"ok": true, "data": null})");
    EXPECT_EQ(invoke("set_model", json::Object{{"model", ai::MODEL}}).at("error").as_string(),
              "Attendez la fin de la préparation ou de la réponse en cours.");
    EXPECT_EQ(invoke("install_ai").at("error").as_string(), "Terminez l’activité en cours.");
    ASSERT_TRUE(eventually([&] { return c.engine_status.get() == FAST_READY && !c.starting.load(); }));
    // Gives any stray second start-up time to send its warm-up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(warmed_models().size(), 1u);

    // While a chat is being answered, a restart does nothing at all.
    c.chat_busy = true;
    invoke("restart_engine");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(warmed_models().size(), 1u);
    EXPECT_EQ(c.engine_status.get(), FAST_READY);
    EXPECT_EQ(invoke("set_model", json::Object{{"model", ai::MODEL}}).at("error").as_string(),
              "Attendez la fin de la préparation ou de la réponse en cours.");
    c.chat_busy = false;
}

TEST_F(EngineSupervision, InstallationIsRefusedDuringOtherActivities) {
    auto& c = open();
    // Every non-idle activity blocks installation; the streamed activity names the failing case.
    for (const char* activity : {"recording", "countdown", "running"}) {
        c.activity.set(activity);
        EXPECT_EQ(invoke("install_ai").at("error").as_string(), "Terminez l’activité en cours.") << activity;
    }
    c.activity.set("idle");
    c.chat_busy = true;
    EXPECT_EQ(invoke("install_ai").at("error").as_string(), "Terminez l’activité en cours.");
    c.chat_busy = false;
    // Refused installs never set the starting flag.
    EXPECT_FALSE(c.starting.load());
}

TEST_F(EngineSupervision, ChatWaitsForAStartUpAtMost190Seconds) {
    auto& c = open();
    auto manual = std::make_shared<ManualClock>();
    set_clock(manual);
    // The flag is set by hand, so ensure_engine can only wait; the manual clock decides when that
    // wait times out.
    c.starting = true;  // a start-up that never ends
    auto waiting = std::async(std::launch::async, [&]() -> std::string {
        try {
            c.ensure_engine();
            return "(returned)";
        } catch (const std::exception& error) {
            return error.what();
        }
    });
    // Waiting is detected through the research status message, not through the future.
    ASSERT_TRUE(eventually([&] { return !c.research_status.get().empty(); }));
    EXPECT_EQ(c.research_status.get(), "Tavrel démarre son IA. Votre question est conservée.");
    // At 189 s the limit has not yet passed, so the future is still pending after 400 ms of real
    // time; 2 more seconds (191 in all) pass 190, and ensure_engine throws the timeout text.
    manual->advance(189.0);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    manual->advance(2.0);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "Le démarrage prend trop de temps. Ouvrez Paramètres pour relancer l’IA.");

    // A cancelled chat stops waiting quietly.
    auto cancelled = std::async(std::launch::async, [&]() -> std::string {
        try {
            c.ensure_engine();
            return "(returned)";
        } catch (const std::exception& error) {
            return error.what();
        }
    });
    c.chat_cancel.set();
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), "(returned)");
    // Puts back the default clock and clears the hand-set flag.
    set_clock(nullptr);
    c.starting = false;
}

TEST_F(EngineSupervision, ChatStartsTheEngineItselfWhenNothingRuns) {
    auto& c = open();
    // Nothing is running or starting, so ensure_engine starts the engine itself and returns once
    // the fast model is ready.
    c.ensure_engine();
    EXPECT_TRUE(c.ready.load());
    EXPECT_EQ(c.engine_status.get(), FAST_READY);

    // With no models offered and ready cleared, a new start fails, and ensure_engine rethrows the
    // NO_MODEL text.
    engine->set_script(json::Object{{"models", json::Array{}}});
    c.ready = false;
    try {
        c.ensure_engine();
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), NO_MODEL);
    }
}

class EngineInstallation : public EngineSupervision {
protected:
    // Adds install settings that point at the release server and at a runtime folder under the
    // temp directory.
    workspace::Options install_options() {
        workspace::Options o = options();
        o.install = release.settings(folder.path() / "runtime");
        return o;
    }
    // Publishes a zip with the engine program, named after program_path's file name and given mode
    // 0755, plus a library file, so an install has something to unpack.
    void publish() {
        const std::string program = ai::program_path("").filename().string();
        release.publish(make_zip({{program, "programme", 0755}, {"lib/ollama/ggml-base.dll", "g"}}));
    }
    ReleaseServer release;
};

// Only the fast model is installed, but the deep one can be pulled; the install runs in the
// background and ends with deep chosen, saved and warmed.
TEST_F(EngineInstallation, InstallsPullsTheDeepModelAndWarmsItUp) {
    publish();
    engine->set_script(json::Object{{"models", json::Array{ai::FAST_MODEL}}, {"pullable", json::Array{ai::MODEL}}});
    controller = std::make_unique<workspace::Controller>(install_options());
    auto& c = *controller;
    c.start_engine();
    ASSERT_TRUE(c.ready.load());
    EXPECT_EQ(json::write(invoke("install_ai")), R"({"ok": true, "data": true})");
    // A model that was ready stays usable while the installation runs.
    EXPECT_TRUE(c.ready.load());
    ASSERT_TRUE(eventually([&] { return c.engine_status.get() == DEEP_READY && !c.starting.load(); }, 30));
    EXPECT_TRUE(c.ready.load());
    EXPECT_EQ(stored_preferences()->at("model").as_string(), ai::MODEL);
    EXPECT_EQ(stored_preferences()->at("generalist_v2"), json::Value(true));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "runtime" / "engine-version.txt"));
}

TEST_F(EngineInstallation, AFailedDownloadBecomesTheStatus) {
    // publish() is not called, so the release server offers nothing and the download fails.
    auto& c = *(controller = std::make_unique<workspace::Controller>(install_options()));
    EXPECT_TRUE(invoke("install_ai").at("ok").as_bool());
    ASSERT_TRUE(eventually([&] { return !c.starting.load(); }, 30));
    EXPECT_FALSE(c.engine_status.get().empty());
    EXPECT_NE(c.engine_status.get(), DEEP_READY);
    EXPECT_FALSE(c.ready.load());
    EXPECT_TRUE(c.store.list("desktop_settings").empty());
}

TEST_F(EngineInstallation, ClosingAbortsTheInstallationAtItsNextReport) {
    publish();
    // Three layers at 400 ms each keep the pull going long enough for close() to land mid-pull.
    engine->set_script(json::Object{{"models", json::Array{ai::FAST_MODEL}},
                                    {"pullable", json::Array{ai::MODEL}},
                                    {"pull_layers", 3},
                                    {"pull_delay_ms", 400}});
    auto& c = *(controller = std::make_unique<workspace::Controller>(install_options()));
    ASSERT_TRUE(invoke("install_ai").at("ok").as_bool());
    // The install has reached the pull stage once an /api/pull request appears in the log.
    auto pulling = [&] {
        for (const auto& request : engine->requests())
            if (request.at("path").as_string() == "/api/pull") return true;
        return false;
    };
    ASSERT_TRUE(eventually(pulling, 30)) << c.engine_status.get();
    // Closing should make the install worker stop at its next progress report; the test waits up
    // to 10 for it and then expects the interruption status.
    c.close();
    ASSERT_TRUE(c.install_worker.wait_for(10.0));
    EXPECT_EQ(c.engine_status.get(), "Installation interrompue.");
    EXPECT_FALSE(c.ready.load());
}

}  // namespace
}  // namespace tavrel::testing
