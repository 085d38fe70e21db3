// The test engine checked once with the official JavaScript client of the local
// server (npm package "ollama"), so that its answers keep the shapes real clients
// expect. Skipped when Node.js or npm is not installed, or the package cannot be had.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/crypto.h"
#include "base/process.h"
#include "engine_fixture.h"
#include "support/processes.h"

namespace tavrel::ai {
namespace {

#ifndef _WIN32
// Searches each PATH folder in order for a regular file called `name`. Empty segments are skipped,
// and an empty path means not found.
std::filesystem::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    // The <= lets the last folder, which has no colon after it, be read; a find returning npos is
    // clamped to the string's end.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
        std::error_code error;
        if (end > start && std::filesystem::is_regular_file(candidate, error)) return candidate;
        start = end + 1;
    }
    return {};
}

// The digest prefix the test engine reports for the single layer of MODEL.
std::string layer() {
    // Built from the model name followed by "0", which must match how the test engine names the
    // layer. Pull lines show only its first 12 hex characters.
    return crypto::sha256_hex(std::string(MODEL) + "0").substr(0, 12);
}

// Runs a program to its end (at most `seconds`) and gives its exit status and output.
std::pair<int, std::string> run(const std::filesystem::path& program, std::vector<std::string> arguments,
                                const std::filesystem::path& folder, double seconds) {
    // Output goes to a log in the work folder, removed first so an older run's text cannot end up
    // in the result.
    const auto log = folder / "run.log";
    std::filesystem::remove(log);
    process::Options options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.working_directory = folder;
    options.log_file = log;
    process::Child child = process::start(options);
    // On time-out the whole process tree is ended and -1 is returned with a marker text.
    if (!child.wait_for(seconds)) {
        child.end_tree();
        return {-1, "timed out"};
    }
    // A child without an exit code counts as -1.
    return {child.exit_code().value_or(-1), testing::read_file(log)};
}

#endif

TEST(JavaScriptClient, ReadsEveryAnswerOfTheTestEngine) {
#ifdef _WIN32
    GTEST_SKIP() << "Node.js runs on the Linux side only";
#else
    const auto node = find_program("node"), npm = find_program("npm");
    if (node.empty() || npm.empty()) GTEST_SKIP() << "node or npm is not installed";
    // The work and source folders are compile-time paths. The sources are copied over each time,
    // while node_modules is kept between runs.
    const std::filesystem::path work = TAVREL_TEST_JS_WORK;
    std::filesystem::create_directories(work);
    for (const char* name : {"package.json", "check_fake.mjs"})
        std::filesystem::copy_file(std::filesystem::path(TAVREL_TEST_JS_DIR) / name, work / name,
                                   std::filesystem::copy_options::overwrite_existing);
    // npm install runs only when the package is missing, with up to 300 s allowed, and a failed
    // install skips the test rather than failing it.
    if (!std::filesystem::exists(work / "node_modules" / "ollama" / "package.json")) {
        const auto [status, output] = run(npm, {"install", "--no-audit", "--no-fund", "--loglevel=error"}, work, 300);
        if (status != 0) GTEST_SKIP() << "npm install failed: " << output;
    }

    // One layer of 2000 bytes yields the 0, 1000 and 2000 progress lines of the expected summary.
    fakes::FakeEngine engine(
        json::Object{{"models", json::Array{FAST_MODEL}},
                     {"pullable", json::Array{MODEL}},
                     {"pull_layers", 1},
                     {"pull_total", 2000},
                     {"chat", json::Object{{"pieces", json::Array{"Bon", "jour"}}, {"done_reason", "length"}}},
                     {"generate", json::Object{{"response", "price"}}}});
    const int port = engine.listen();
    // On success the script prints one JSON summary; a non-zero status fails the test with its
    // output.
    const auto [status, output] = run(node, {"check_fake.mjs", "http://127.0.0.1:" + std::to_string(port)}, work, 60);
    ASSERT_EQ(status, 0) << output;
    const json::Value summary = json::parse(output);
    EXPECT_EQ(
        json::write(summary),
        R"({"version": "0.34.0", "models": [["qwen3:1.7b", "qwen3"]], )"
        R"("pull": ["pulling manifest", "pulling )" +
            layer() + R"(:0/2000", "pulling )" + layer() + R"(:1000/2000", "pulling )" + layer() +
            R"(:2000/2000", "verifying sha256 digest", "writing manifest", "removing unused layers", "success"], )"
            R"("pull_unknown": "stream error: pull model manifest: file does not exist", )"
            R"("chat": {"text": "Bonjour", "done_reason": "length", "eval_count": 2, "eval_duration": 1000000000}, )"
            R"("chat_whole": "Bonjour", "load": "load", "generate": "price", )"
            R"("not_found": "404 model 'absent:1b' not found"})");
#endif
}

}  // namespace
}  // namespace tavrel::ai
