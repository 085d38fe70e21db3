#pragma once

// Child processes on both platforms, started from a program path and a list of
// arguments (never a command line parsed by a shell), without a console window, with
// their standard output and error appended to a log file. A started child leads a
// process group of its own on Linux, and its tree is ended through that group and
// the parent links in /proc; on Windows through taskkill /T, which follows the same
// links.
//
// Library target tavrel::process (folder base, namespace tavrel::process).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::process {

// Variables by name. On Windows names compare without regard to case, as the system
// does; `set_variable` keeps that rule.
using Environment = std::map<std::string, std::string>;
Environment current_environment();
void set_variable(Environment& environment, const std::string& name, const std::string& value);

struct Options {
    std::filesystem::path program;            // a full path: no search in PATH
    std::vector<std::string> arguments;       // after the program's own name
    std::filesystem::path working_directory;  // empty: Tavrel's own
    std::optional<Environment> environment;   // absent: Tavrel's own
    std::filesystem::path log_file;           // standard output and error appended here; empty: discarded
};

// A started child. Destroying it releases the handle and leaves the process running.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    long pid() const { return pid_; }
    bool running();
    // Waits at most `seconds` for the end; true when the process has ended.
    bool wait_for(double seconds);
    // The exit status once ended.
    std::optional<int> exit_code();
    // Ends the process and all its descendants, then waits at most `wait_seconds` for
    // it. On Windows this runs `taskkill /PID n /T /F`, allowed `kill_seconds`. Throws
    // std::system_error (timed_out) when either bound is passed.
    void end_tree(double kill_seconds = 10.0, double wait_seconds = 5.0);

private:
    friend Child start(const Options& options);
    Child() = default;
    void release();

    long pid_ = 0;
    void* handle_ = nullptr;  // the process handle on Windows
    std::optional<int> exit_code_;
};

// Starts the program; throws std::system_error when it cannot be started (missing
// program, log file not writable, bad working folder).
Child start(const Options& options);

// Starts a program that outlives Tavrel (no console window, nothing inherited, its
// own session or process group) and gives its process number.
long start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The Windows command line that hands `arguments` over unchanged to a program
// parsing it by the C runtime's rules (CommandLineToArgvW).
std::wstring windows_command_line(const std::vector<std::wstring>& arguments);

}  // namespace tavrel::process
