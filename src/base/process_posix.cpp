// Linux side: fork and execve (no shell), each child leading a process group of its
// own so that kill(-group) reaches every descendant that did not leave the group.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/process.h"

extern char** environ;

namespace tavrel::process {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Everything execve needs, built before fork: the child may only make
// async-signal-safe calls, and allocating is not one of them.
struct ExecData {
    std::vector<std::string> argument_texts;
    std::vector<std::string> environment_texts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    char* const* env = environ;

    ExecData(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const std::optional<Environment>& environment) {
        argument_texts.push_back(program.string());
        argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
        for (auto& text : argument_texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        if (environment) {
            for (const auto& [name, value] : *environment) environment_texts.push_back(name + "=" + value);
            for (auto& text : environment_texts) envp.push_back(text.data());
            envp.push_back(nullptr);
            env = envp.data();
        }
    }
};

// In the child after fork: back to default signal handling, whatever Tavrel set.
void reset_signals() {
    sigset_t all;
    sigemptyset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
    [[maybe_unused]] ssize_t written = ::write(report_fd, &error, sizeof error);
    _exit(127);
}

// Reads the errno that a child sends before _exit when exec fails; 0 when the pipe
// closed without one, meaning that exec succeeded.
int read_report(int fd) {
    int error = 0;
    ssize_t got;
    do {
        got = ::read(fd, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// The process numbers descending from `root`, read from /proc before anything is
// ended: once a parent dies its children are re-parented and the link is lost.
std::vector<pid_t> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> links;  // (pid, parent)
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto end = text.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream rest(text.substr(end + 1));
        char state = 0;
        long parent = 0;
        if (rest >> state >> parent)
            links.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent));
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : links)
            if (parent == found[i]) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

}  // namespace

Environment current_environment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

Child start(const Options& options) {
    ExecData exec(options.program, options.arguments, options.environment);
    const std::string directory = options.working_directory.string();

    const std::string log_path = options.log_file.empty() ? "/dev/null" : options.log_file.string();
    Fd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (log.get() < 0) fail(errno, "ouverture de " + log_path);
    Fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) fail(errno, "ouverture de /dev/null");

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) fail(errno, "pipe");
    Fd report_read(report[0]), report_write(report[1]);

    const pid_t pid = ::fork();
    if (pid < 0) fail(errno, "fork");
    if (pid == 0) {
        reset_signals();
        if (::setpgid(0, 0) != 0) report_and_exit(report[1], errno);
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) report_and_exit(report[1], errno);
        if (::dup2(input.get(), 0) < 0 || ::dup2(log.get(), 1) < 0 || ::dup2(log.get(), 2) < 0)
            report_and_exit(report[1], errno);
        ::execve(exec.argv[0], exec.argv.data(), exec.env);
        report_and_exit(report[1], errno);
    }
    // Also from this side, so that the group exists before start returns whatever
    // the scheduler does first (EACCES once the child has exec'd is harmless).
    ::setpgid(pid, pid);
    report_write.reset();
    if (const int error = read_report(report_read.get())) {
        int status;
        ::waitpid(pid, &status, 0);
        fail(error, "démarrage de " + options.program.string());
    }
    Child child;
    child.pid_ = pid;
    return child;
}

void Child::release() {
    // Nothing to close: a child that ended unobserved is reaped by whoever waits
    // next, or by the system when Tavrel exits.
    pid_ = 0;
}

bool Child::running() {
    if (exit_code_ || pid_ <= 0) return false;
    int status = 0;
    const pid_t got = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (got == 0) return true;
    if (got == static_cast<pid_t>(pid_)) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        exit_code_ = -1;  // not ours to wait for any more (ECHILD): gone
    }
    return false;
}

bool Child::wait_for(double seconds) {
    // waitpid has no time-out; short polls keep the bound without a helper thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<int> Child::exit_code() {
    running();
    return exit_code_;
}

void Child::end_tree(double /*kill_seconds: kill(2) does not block*/, double wait_seconds) {
    if (!running()) return;
    // The group reaches every descendant that stayed in it; the walk of /proc also
    // those that made groups of their own, as taskkill /T does on Windows.
    const std::vector<pid_t> tree = descendants(static_cast<pid_t>(pid_));
    ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    for (pid_t pid : tree) ::kill(pid, SIGKILL);
    if (!wait_for(wait_seconds)) fail(ETIMEDOUT, "fin du processus " + std::to_string(pid_));
}

long start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    ExecData exec(program, arguments, std::nullopt);
    Fd input(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (input.get() < 0) fail(errno, "ouverture de /dev/null");
    int report[2], pid_pipe[2];
    if (::pipe2(report, O_CLOEXEC) != 0) fail(errno, "pipe");
    Fd report_read(report[0]), report_write(report[1]);
    if (::pipe2(pid_pipe, O_CLOEXEC) != 0) fail(errno, "pipe");
    Fd pid_read(pid_pipe[0]), pid_write(pid_pipe[1]);

    // Two forks and a new session: the program is re-parented to init, outside
    // Tavrel's process group and terminal, and survives Tavrel's exit.
    const pid_t middle = ::fork();
    if (middle < 0) fail(errno, "fork");
    if (middle == 0) {
        reset_signals();
        if (::setsid() < 0) report_and_exit(report[1], errno);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) report_and_exit(report[1], errno);
        if (grandchild == 0) {
            if (::dup2(input.get(), 0) < 0 || ::dup2(input.get(), 1) < 0 || ::dup2(input.get(), 2) < 0)
                report_and_exit(report[1], errno);
            ::execve(exec.argv[0], exec.argv.data(), exec.env);
            report_and_exit(report[1], errno);
        }
        const long number = grandchild;
        [[maybe_unused]] ssize_t written = ::write(pid_pipe[1], &number, sizeof number);
        _exit(0);
    }
    report_write.reset();
    pid_write.reset();
    int status;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    long number = 0;
    if (::read(pid_read.get(), &number, sizeof number) != static_cast<ssize_t>(sizeof number)) number = 0;
    if (const int error = read_report(report_read.get())) fail(error, "démarrage de " + program.string());
    if (number <= 0) fail(ECHILD, "démarrage de " + program.string());
    return number;
}

}  // namespace tavrel::process
