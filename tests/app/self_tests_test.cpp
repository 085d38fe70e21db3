/*
 * Checks the two startup self-checks against temporary folders. run_self_test needs ui/index.html
 * and writes a marker file in the data folder. run_engine_test asks the local engine a fixed
 * question and leaves either engine-test.ok with the answer or engine-test.error with the reason.
 * The engine cases talk to a FakeEngine on a loopback port, which the fixture publishes through
 * environment variables. Files are read and written in binary mode, so contents compare byte for
 * byte.
 */
#include "app/self_tests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../accounts/user_config.h"
#include "ai/local_engine.h"
#include "gateway_fixture.h"
#include "support/temp_dir.h"
#include "workspace/controller.h"

// After the desktop headers: httplib brings <windows.h>, whose macros would rename
// their constants.
#include "fakes/fake_engine.h"

namespace tavrel::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string rather than an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Truncating matters: a shorter new content must leave no tail of the old bytes. Parent
    // folders are created first so any nested path can be written.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(SelfTest, WritesItsMarkerOnlyWhenThePageIsThere) {
    TempDir dir;
    UserConfig config(dir.path() / "config");
    const fs::path root = dir.path() / "data";
    const fs::path ui = dir.path() / "tavrel" / "ui";
    fs::create_directories(root);

    // Without ui/index.html the check throws, and no marker may be left behind.
    EXPECT_THROW(app::run_self_test(root, ui), std::runtime_error);
    EXPECT_FALSE(fs::exists(root / "self-test.ok"));

    write_file(ui / "index.html", "<!doctype html>");
    // A longer stale marker is planted first, so the equality check below proves the whole file
    // was replaced and not overwritten in place.
    write_file(root / "self-test.ok", "ancien résultat beaucoup plus long que le nouveau");
    app::run_self_test(root, ui);
    EXPECT_EQ(read_file(root / "self-test.ok"), "Tavrel autonome : dépendances et interface présentes");
    // No self-test.ok.tmp may remain after a successful run.
    EXPECT_FALSE(fs::exists(root / "self-test.ok.tmp"));
}

// The engine test against the test engine on a loopback port, on a data folder that
// is itself the verification workspace.
class EngineTestMode : public ::testing::Test {
protected:
    // dir is declared before config and root, so it is constructed first and its path is usable
    // here. The engine folder variable is set before any test body calls install() or run().
    EngineTestMode() : config(dir.path() / "config"), root(dir.path() / "data") {
        set_env("TAVREL_ENGINE_DIR", (dir.path() / "runtime").string());
        fs::create_directories(root);
    }
    // Both variables are cleared so later tests in the same process see neither this fixture's
    // port nor its folder.
    ~EngineTestMode() override {
        set_env("TAVREL_ENGINE_PORT", "");
        set_env("TAVREL_ENGINE_DIR", "");
    }
    // The server program's file, which is all "installed" looks for.
    void install() { write_file(ai::program_path(ai::root_path()), ""); }
    // Each call builds a new fake with its own port, streaming the given pieces as the chat
    // answer. Reassigning engine destroys the previous fake only after the new one exists.
    void serve(json::Array pieces) {
        engine = std::make_unique<fakes::FakeEngine>(json::Object{
            {"models", json::Array{ai::FAST_MODEL}}, {"chat", json::Object{{"pieces", std::move(pieces)}}}});
        set_env("TAVREL_ENGINE_PORT", std::to_string(engine->listen()));
    }
    // Default workspace options on root, so the data folder itself serves as the workspace.
    bool run() { return app::run_engine_test(root, workspace::Options{}); }
    std::string ok_file() { return read_file(root / "engine-test.ok"); }
    std::string error_file() { return read_file(root / "engine-test.error"); }

    TempDir dir;
    UserConfig config;
    fs::path root;
    std::unique_ptr<fakes::FakeEngine> engine;
};

TEST_F(EngineTestMode, AShortAnswerWithFourPasses) {
    install();
    // The pieces are concatenated: "2 + 2 font " + "4." gives the "2 + 2 font 4." expected in the
    // ok file.
    serve({"2 + 2 font ", "4."});
    EXPECT_TRUE(run());
    EXPECT_EQ(ok_file(), "2 + 2 font 4.");
    EXPECT_FALSE(fs::exists(root / "engine-test.error"));
    EXPECT_TRUE(fs::exists(root / "tavrel.sqlite3"));  // the data folder is the workspace
    // The question went to the model as the only user message.
    bool asked = false;
    // Only chat requests are inspected; requests to any other path are skipped.
    for (const auto& request : engine->requests()) {
        if (request.at("path") != json::Value("/api/chat")) continue;
        const json::Object body = json::parse(request.at("body").as_string()).as_object();
        const json::Array& messages = body.at("messages").as_array();
        EXPECT_EQ(messages.back().as_object().at("content"),
                  json::Value("Combien font 2 + 2 ? Réponds en une phrase."));
        asked = true;
    }
    EXPECT_TRUE(asked);
}

TEST_F(EngineTestMode, AnswersThatFail) {
    struct Case {
        const char* label;
        std::string answer;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"no digit four", "Cela fait quatre.", false},
        {"399 characters", "4" + std::string(398, 'e'), true},
        {"400 characters", "4" + std::string(399, 'e'), false},
        // Characters, not bytes: 399 accented letters are 798 bytes.
        {"399 accented characters",
         "4" +
             [] {
                 std::string s;
                 // Each "é" is two bytes in UTF-8: 1 + 2×398 = 797 bytes, yet 399 characters, and
                 // the case must still pass.
                 for (int i = 0; i < 398; ++i) s += "é";
                 return s;
             }(),
         true},
    };
    install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both result files are removed before each case, so a file left by an earlier case cannot
        // satisfy this one's checks.
        fs::remove(root / "engine-test.ok");
        fs::remove(root / "engine-test.error");
        // A fresh fake per case, serving the whole answer as one piece.
        serve({c.answer});
        EXPECT_EQ(run(), c.passes);
        if (c.passes) {
            EXPECT_EQ(ok_file(), c.answer);
            EXPECT_FALSE(fs::exists(root / "engine-test.error"));
        } else {
            EXPECT_FALSE(fs::exists(root / "engine-test.ok"));
            // The error file must quote the rejected answer.
            EXPECT_NE(error_file().find(c.answer), std::string::npos) << error_file();
        }
    }
}

TEST_F(EngineTestMode, WithoutAnEngineInstalled) {
    serve({"4"});  // a server answers, but the program is not in the runtime folder
    // An earlier success is planted so the failed run below can be shown to leave it untouched.
    write_file(root / "engine-test.ok", "4, d’un essai précédent");
    EXPECT_FALSE(run());
    EXPECT_NE(error_file().find("Le moteur local n’est pas installé."), std::string::npos) << error_file();
    // Results are never deleted: an earlier success stays until overwritten.
    EXPECT_EQ(ok_file(), "4, d’un essai précédent");
}

}  // namespace
}  // namespace tavrel::testing
