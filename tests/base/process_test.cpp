/*
 * Starts child processes from a fake engine program that acts according to its first argument,
 * then checks what reached the child by reading the log file named in Options, along with exit
 * codes, start failures, the ending of a whole process tree and detached starts. A helper polls
 * the log for a descendant's pid, because the child writes that line some time after it starts.
 * Environment editing and Windows command-line quoting are checked on values alone, without
 * starting anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <system_error>
#include <thread>

#include "base/process.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace tavrel::process {
namespace {

using testing::alive;
using testing::fake_engine_program;
using testing::read_file;

// Waits for a line "child <pid>" in the log and gives the number.
long child_in_log(const std::filesystem::path& log) {
    // Rereads the whole log every 50 ms for up to 200 tries, about ten seconds; on timeout it
    // records a failure and returns 0, which the caller's ASSERT_GT then rejects.
    const std::regex pattern(R"(child (\d+))");
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::smatch match;
        const std::string text = read_file(log);
        if (std::regex_search(text, match, pattern)) return std::stol(match[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no child line in " << log << ": " << read_file(log);
    return 0;
}

TEST(Process, ArgumentsFolderEnvironmentAndLogReachTheChildUnchanged) {
    testing::TempDir dir;
    const auto work = dir.path() / std::filesystem::path(u8"dossier été");
    std::filesystem::create_directories(work);
    const auto log = dir.path() / "engine.log";
    // The log already holds a line, so the expected text shows that the child's output is appended
    // after it.
    testing::write_text(log, "earlier run\n");

    Options options;
    options.program = fake_engine_program();
    // Spaces, quotes, backslashes before quotes and at the end, an empty argument,
    // and text a shell would expand: each must arrive as one argument, unchanged.
    const std::vector<std::string> tricky = {"plain",    "two words", "say \"hi\"",         R"(C:\dir\)",
                                             R"(a\\"b)", "",          "$HOME; echo x `id`", "é ü"};
    // The expected log below shows echo mode's output: one "arg:" line per argument, the working
    // folder's name, the probe variable and a line sent to stderr.
    options.arguments = {"echo"};
    options.arguments.insert(options.arguments.end(), tricky.begin(), tricky.end());
    options.working_directory = work;
    // The probe is set on a copy of this process's environment, not on the process itself.
    options.environment = current_environment();
    set_variable(*options.environment, "TAVREL_PROBE", "sonde=1");
    options.log_file = log;

    Child child = start(options);
    EXPECT_GT(child.pid(), 0);
    ASSERT_TRUE(child.wait_for(20));
    EXPECT_FALSE(child.running());
    // 3 is the code that the fake program's echo mode exits with.
    EXPECT_EQ(child.exit_code(), 3);

    std::string expected = "earlier run\n";
    for (const auto& argument : tricky) expected += "arg:" + argument + "\n";
    expected += "cwd:dossier été\nprobe:sonde=1\non stderr\n";
    std::string got = read_file(log);
    // Carriage returns are removed so that Windows line endings compare equal.
    got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
    EXPECT_EQ(got, expected);
}

TEST(Process, WithoutEnvironmentTheChildInheritsTavrelsOwn) {
    testing::TempDir dir;
    Options options;
    options.program = fake_engine_program();
    options.arguments = {"echo"};
    options.log_file = dir.path() / "out.log";
    Child child = start(options);
    ASSERT_TRUE(child.wait_for(20));
    // With no environment given, the child sees this process's own, where the probe was never set.
    EXPECT_NE(read_file(options.log_file).find("probe:(none)"), std::string::npos);
}

TEST(Process, SetVariableReplacesAnEarlierValue) {
    Environment environment{{"PATH", "/bin"}, {"OTHER", "x"}};
    set_variable(environment, "PATH", "/usr/bin");
#ifdef _WIN32
    set_variable(environment, "other", "y");  // names ignore case on Windows
    // On Windows, names that differ only in case replace each other and the new spelling is kept;
    // elsewhere "other" is a separate variable beside "OTHER".
    EXPECT_EQ(environment, (Environment{{"PATH", "/usr/bin"}, {"other", "y"}}));
#else
    set_variable(environment, "other", "y");
    EXPECT_EQ(environment, (Environment{{"OTHER", "x"}, {"PATH", "/usr/bin"}, {"other", "y"}}));
#endif
}

TEST(Process, AMissingProgramOrLogFolderFailsToStart) {
    testing::TempDir dir;
    Options missing;
    missing.program = dir.path() / "absent" / "ollama.exe";
    EXPECT_THROW(start(missing), std::system_error);

    Options bad_log;
    bad_log.program = fake_engine_program();
    bad_log.arguments = {"echo"};
    bad_log.log_file = dir.path() / "no such folder" / "engine.log";
    // The program exists here, yet a log file in a missing folder still makes start throw.
    EXPECT_THROW(start(bad_log), std::system_error);
}

TEST(Process, EndTreeEndsTheChildAndItsDescendants) {
    testing::TempDir dir;
    Options options;
    options.program = fake_engine_program();
    options.arguments = {"tree"};
    options.log_file = dir.path() / "tree.log";
    Child child = start(options);
    // Tree mode starts a descendant and writes its pid as "child <pid>".
    const long descendant = child_in_log(options.log_file);
    ASSERT_GT(descendant, 0);
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(alive(descendant));

    child.end_tree();
    EXPECT_FALSE(child.running());
    // The descendant may take a moment to go, so this polls for up to five seconds.
    for (int attempt = 0; attempt < 100 && alive(descendant); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(alive(descendant));
    // Ends a survivor so that a failed check leaves no stray process behind.
    if (alive(descendant)) testing::end_process(descendant);

    child.end_tree();  // an ended process: nothing to do, no failure
}

TEST(Process, ADetachedProgramOutlivesItsStarter) {
    const long pid = start_detached(fake_engine_program(), {"sleep"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(alive(pid));
    testing::end_process(pid);
    EXPECT_THROW(start_detached("/nonexistent/tavrel-updater", {}), std::system_error);
}

TEST(Process, WindowsCommandLineQuoting) {
    // Arguments without spaces stay bare; an empty one becomes ""; an inner quote becomes \"
    // inside quotes; a trailing backslash stays single when bare but doubles before a closing
    // quote; in a\\"b the two backslashes become four, plus one escaping the quote.
    const std::vector<std::pair<std::vector<std::wstring>, std::wstring>> cases = {
        {{L"a.exe", L"serve"}, L"a.exe serve"},
        {{L"C:\\Program Files\\a.exe", L""}, L"\"C:\\Program Files\\a.exe\" \"\""},
        {{L"x", L"say \"hi\""}, L"x \"say \\\"hi\\\"\""},
        {{L"x", L"C:\\dir\\"}, L"x C:\\dir\\"},
        {{L"x", L"C:\\my dir\\"}, L"x \"C:\\my dir\\\\\""},
        {{L"x", L"a\\\\\"b"}, L"x \"a\\\\\\\\\\\"b\""},
    };
    for (const auto& [arguments, expected] : cases) EXPECT_EQ(windows_command_line(arguments), expected);
}

}  // namespace
}  // namespace tavrel::process
