// The real program as a child process, in a folder of its own with a small page.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "app/bridge_server.h"
#include "base/process.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace tavrel::app {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary; a missing or unreadable file gives an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ProgramProcess : public ::testing::Test {
protected:
    // Copies the program into bin with a ui folder beside it; the test that deletes
    // bin/ui/index.html shows the program reads its page from there.
    ProgramProcess() {
        fs::create_directories(bin() / "ui");
#ifdef _WIN32
        program_ = bin() / "Tavrel.exe";
        fs::copy_file(fs::path("Z:" TAVREL_PROGRAM), program_);
#else
        program_ = bin() / "tavrel";
        fs::copy_file(TAVREL_PROGRAM, program_);
#endif
        // The index has only a script placeholder, so style.css is read but has nowhere to go.
        write(bin() / "ui" / "index.html", "<!doctype html><title>Tavrel</title><script>/*__SCRIPT__*/</script>");
        write(bin() / "ui" / "style.css", "");
        write(bin() / "ui" / "app.js", "const start = __START_PAGE__;");
    }
    // Ends every child still running, including its own children, so a failed test leaves no
    // process holding the data folder.
    ~ProgramProcess() override {
        for (auto& child : children_) {
            if (child.running()) child.end_tree();
        }
    }

    fs::path bin() const {
        return temp_.path() / "bin";
    }
    fs::path data() const {
        return temp_.path() / "data";
    }

    // Starts the program; its standard output and error go to `output`.
    process::Child& launch(const std::vector<std::string>& arguments, const fs::path& output,
                           const std::string& browser = "") {
        // Starts from the test's environment and overrides three variables; an empty
        // TAVREL_BROWSER is passed unless a test gives one.
        auto environment = process::current_environment();
        process::set_variable(environment, "TAVREL_DATA_DIR", data().string());
        process::set_variable(environment, "TAVREL_BROWSER", browser);
        // An engine folder with nothing installed: the engine test must not find one
        // elsewhere on this machine.
        process::set_variable(environment, "TAVREL_ENGINE_DIR", (temp_.path() / "engine").string());
        process::Options options;
        options.program = program_;
        options.arguments = arguments;
        options.environment = environment;
        options.log_file = output;
        // The returned reference stays valid only until the next `launch`, because push_back may
        // reallocate `children_`.
        children_.push_back(process::start(options));
        return children_.back();
    }

    // The first line once complete, or empty after `seconds`.
    static std::string first_line(const fs::path& output, double seconds = 30) {
        // Polls every 50 ms because the child writes its output file while this test reads it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = read_all(output);
            if (const auto end = text.find('\n'); end != std::string::npos) {
                // Drops a trailing \r so Windows line endings still match the exact regex, e.g.
                // "…token=ab\r\n" gives "…token=ab".
                return text.substr(0, end > 0 && text[end - 1] == '\r' ? end - 1 : end);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // An empty line makes `parse` return port 0, which the callers' ASSERTs report together
        // with the whole output.
        return {};
    }

    struct Address {
        int port = 0;
        std::string token;
    };
    // Requires the whole line to match: a decimal port and a 64-character lowercase hex token;
    // anything else gives {0, ""}.
    static Address parse(const std::string& line) {
        std::smatch match;
        if (!std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))"))) return {};
        return {std::stoi(match[1]), match[2]};
    }

    // Sends the token in TOKEN_HEADER; a failed connection returns "(no answer)" so the EXPECT
    // shows text instead of crashing.
    static std::string invoke(const Address& address, const std::string& body) {
        httplib::Client client("127.0.0.1", address.port);
        client.set_read_timeout(30);
        const auto result = client.Post("/invoke", {{TOKEN_HEADER, address.token}}, body, "application/json");
        return result ? result->body : "(no answer)";
    }

    testing::TempDir temp_;
    fs::path program_;
    std::vector<process::Child> children_;
};

TEST_F(ProgramProcess, ServePrintsTheAddressFirstAndAnswersSignedOut) {
    const auto output = temp_.path() / "serve.txt";
    launch({"--serve"}, output);
    const Address address = parse(first_line(output));
    ASSERT_NE(address.port, 0) << read_all(output);
    // Compares exact JSON text, so the spacing of the answer is part of the contract.
    EXPECT_EQ(invoke(address, R"({"method": "snapshot", "data": {}})"),
              R"({"ok": true, "data": {"authenticated": false, "has_accounts": false}})");
    // Signed out, any account method is answered with an error envelope and a French message
    // rather than with an HTTP error.
    EXPECT_EQ(invoke(address, R"({"method": "tasks"})"),
              R"({"ok": false, "error": "Connectez-vous pour accéder à votre espace."})");
    httplib::Client client("127.0.0.1", address.port);
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    // The served page has the start-page placeholder filled with the quoted default "Assistant".
    EXPECT_NE(page->body.find("const start = \"Assistant\";"), std::string::npos);
}

TEST_F(ProgramProcess, SecondInstanceIsRefusedWhileTheFirstRuns) {
    const auto first = temp_.path() / "first.txt";
    launch({"--serve"}, first);
    // Waits until the first instance prints its address, so it holds the instance guard before the
    // second starts.
    ASSERT_NE(parse(first_line(first)).port, 0) << read_all(first);
    const auto second = temp_.path() / "second.txt";
    auto& again = launch({"--serve"}, second);
    // The second instance must exit by itself within 30 seconds instead of serving.
    ASSERT_TRUE(again.wait_for(30));
#ifdef _WIN32
    // Windows looks for the running window to bring forward, silently.
    EXPECT_EQ(again.exit_code(), 0);
    EXPECT_EQ(read_all(second), "");
#else
    EXPECT_EQ(again.exit_code(), 1);
    EXPECT_EQ(read_all(second), "Tavrel est déjà ouvert avec ce dossier de données.\n");
#endif
}

#ifndef _WIN32
TEST_F(ProgramProcess, TerminationRunsTheShutdownAndReleasesTheInstance) {
    const auto first = temp_.path() / "first.txt";
    auto& running = launch({"--serve"}, first);
    ASSERT_NE(parse(first_line(first)).port, 0) << read_all(first);
    ::kill(static_cast<pid_t>(running.pid()), SIGTERM);
    ASSERT_TRUE(running.wait_for(30));
    EXPECT_EQ(running.exit_code(), 0);
    const auto second = temp_.path() / "second.txt";
    launch({"--serve"}, second);
    EXPECT_NE(parse(first_line(second)).port, 0) << read_all(second);
}
#endif

TEST_F(ProgramProcess, NoBrowserSaysSoAndKeepsServing) {
    const auto output = temp_.path() / "window.txt";
    // TAVREL_BROWSER points at a path that does not exist, so the window cannot open.
    launch({}, output, (temp_.path() / "no-browser").string());
    const Address address = parse(first_line(output));
    ASSERT_NE(address.port, 0) << read_all(output);
    // The bridge still answers; `sync` returns an empty event list.
    EXPECT_EQ(invoke(address, R"({"method": "sync"})"), R"({"ok": true, "data": {"events": []}})");
    // The notice follows the address; where there is no display, it says that instead.
    std::string text;
    // Up to 100 rounds of 50 ms, so about 5 seconds for the notice to appear after the address.
    for (int i = 0; i < 100 && text.find("Tavrel") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Keeps what follows the first line; if no newline exists yet, find gives npos and npos +
        // 1 wraps to 0, so the whole text is kept.
        text = read_all(output).substr(read_all(output).find('\n') + 1);
    }
    EXPECT_TRUE(text.find("Tavrel n’a pas pu ouvrir sa fenêtre.") != std::string::npos ||
                text.find("Aucun écran n’est disponible") != std::string::npos)
        << text;
    EXPECT_NE(text.find("L’interface reste disponible dans un navigateur"), std::string::npos) << text;
    // The token appears only in the first line and nowhere in the text after it.
    EXPECT_EQ(text.find(address.token), std::string::npos) << "the token must not be written to a log";
}

TEST_F(ProgramProcess, SelfTestWritesItsMarkerWithoutTheInstanceGuard) {
    // Beside a running instance, as the self-test is meant to run.
    const auto serving = temp_.path() / "serve.txt";
    launch({"--serve"}, serving);
    ASSERT_NE(parse(first_line(serving)).port, 0) << read_all(serving);
    // The self-test succeeds beside a running instance with an extra unknown argument, which shows
    // it takes no instance guard.
    auto& test = launch({"--self-test", "--ignored"}, temp_.path() / "self.txt");
    ASSERT_TRUE(test.wait_for(60));
    EXPECT_EQ(test.exit_code(), 0) << read_all(temp_.path() / "self.txt");
    // The marker's content is compared exactly, with no trailing newline.
    EXPECT_EQ(read_all(data() / "self-test.ok"), "Tavrel autonome : dépendances et interface présentes");
}

TEST_F(ProgramProcess, EngineTestWinsOverSelfTestAndReportsTheMissingEngine) {
    // With both flags only the engine test runs. The engine folder is empty, so it writes
    // engine-test.error yet still exits 0.
    auto& test = launch({"--self-test", "--engine-test"}, temp_.path() / "engine.txt");
    ASSERT_TRUE(test.wait_for(60));
    EXPECT_EQ(test.exit_code(), 0);
    EXPECT_NE(read_all(data() / "engine-test.error").find("Le moteur local n’est pas installé."), std::string::npos)
        << read_all(data() / "engine-test.error");
    EXPECT_FALSE(fs::exists(data() / "engine-test.ok"));
    EXPECT_FALSE(fs::exists(data() / "self-test.ok"));
}

#ifndef _WIN32
// On Windows the failure is a message box waiting for the user.
TEST_F(ProgramProcess, SelfTestWithoutThePageFailsAndWritesNoMarker) {
    // Without index.html the self-test must exit 1 with its own sentence and leave no marker.
    fs::remove(bin() / "ui" / "index.html");
    auto& test = launch({"--self-test"}, temp_.path() / "self.txt");
    ASSERT_TRUE(test.wait_for(60));
    EXPECT_EQ(test.exit_code(), 1);
    EXPECT_FALSE(fs::exists(data() / "self-test.ok"));
    // The check's own sentence, not the general message.
    const std::string output = read_all(temp_.path() / "self.txt");
    EXPECT_NE(output.find("Interface introuvable"), std::string::npos) << output;
    EXPECT_EQ(output.find("n’a pas pu démarrer"), std::string::npos) << output;
}
#endif

}  // namespace
}  // namespace tavrel::app
