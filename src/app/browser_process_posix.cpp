// Linux side: posix_spawn with the two pipe ends placed at descriptors 3 and 4. The
// browser leads a process group of its own, so that one kill reaches its zygote and
// renderer helpers too.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/browser_process.h"

extern char** environ;

namespace tavrel::app::detail {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A descriptor above the range the child's table is built in: dup2 onto the same
// number would keep its close-on-exec flag and the browser would never see it.
int moved_high(int fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    const int error = errno;
    ::close(fd);
    if (high < 0) fail(error, "fcntl");
    return high;
}

class PosixBrowser final : public BrowserProcess {
public:
    PosixBrowser(pid_t pid, int commands, int output) : pid_(pid), commands_(commands), output_(output) {}
    ~PosixBrowser() override {
        kill_tree();
        close_commands();
        if (output_ >= 0) ::close(output_);
    }

    long pid() const override { return pid_; }

    bool write_all(std::string_view bytes) override {
        std::lock_guard lock(write_mutex_);
        if (commands_ < 0) return false;
        while (!bytes.empty()) {
            const ssize_t written = ::write(commands_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    std::size_t read_some(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t got = ::read(output_, buffer, size);
            if (got < 0 && errno == EINTR) continue;
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
    }

    void close_commands() override {
        std::lock_guard lock(write_mutex_);
        if (commands_ >= 0) ::close(commands_);
        commands_ = -1;
    }

    bool wait_for(double seconds) override {
        std::lock_guard lock(reap_mutex_);
        if (reaped_) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno == ECHILD)) {
                reaped_ = true;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void kill_tree() override {
        // The group outlives its leader while helpers remain, so it is signalled even
        // after the browser itself has been reaped.
        ::kill(-pid_, SIGKILL);
        wait_for(5.0);
    }

private:
    pid_t pid_;
    int commands_;
    int output_;
    std::mutex write_mutex_;
    std::mutex reap_mutex_;
    bool reaped_ = false;
};

}  // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      const std::filesystem::path& log_file) {
    int to_browser[2];
    int from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0) fail(errno, "pipe");
    if (::pipe2(from_browser, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(to_browser[0]);
        ::close(to_browser[1]);
        fail(error, "pipe");
    }
    const int child_in = moved_high(to_browser[0]);
    const int ours_out = moved_high(to_browser[1]);
    const int ours_in = moved_high(from_browser[0]);
    const int child_out = moved_high(from_browser[1]);
    // Our write end must not die with SIGPIPE when the browser goes away first.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = log_file.empty() ? std::string("/dev/null") : log_file.string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, child_in, 3);
    posix_spawn_file_actions_adddup2(&actions, child_out, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The program blocks its stop signals in every thread to wait for them on one;
    // the browser must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(child_in);
    ::close(child_out);
    if (error != 0) {
        ::close(ours_out);
        ::close(ours_in);
        fail(error, "posix_spawn " + program.string());
    }
    return std::make_unique<PosixBrowser>(pid, ours_out, ours_in);
}

}  // namespace tavrel::app::detail
