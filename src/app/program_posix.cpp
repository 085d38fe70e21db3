// Linux side of the program: no dialogs (messages go to standard error), a lock file
// as the single-instance guard, signals through a thread waiting on them.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/program.h"
#include "base/refusal.h"

namespace tavrel::app {

const char* const NO_BROWSER = "Tavrel n’a pas pu ouvrir sa fenêtre. Vérifiez que Chromium est installé.";
const char* const START_FAILED =
    "Tavrel n’a pas pu démarrer. Vérifiez que Chromium est installé. Le détail est dans le journal local de Tavrel.";
const bool HARDWARE_PLATFORM = false;

namespace {

// F_GETFD fails on a descriptor that is not open, which is how a process started with standard
// output or error closed is recognised.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Holds the locked descriptor; release sets it to -1, so the destructor after an explicit release
// does nothing.
class LockFile final : public InstanceGuard {
public:
    explicit LockFile(int fd) : fd_(fd) {}
    ~LockFile() override { release(); }
    void release() override {
        if (fd_ < 0) return;
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace

bool redirect_missing_output(const std::filesystem::path& root, bool) {
    const bool no_output = !is_open(STDOUT_FILENO);
    const bool no_error = !is_open(STDERR_FILENO);
    if (!no_output && !no_error) return false;
    const std::string log = (root / "application.log").string();
    // When the log cannot be opened for standard output, nothing is redirected and standard error
    // is left as it was.
    if (no_output && !std::freopen(log.c_str(), "a", stdout)) return false;
    if (no_error) {
        if (no_output) {
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
        } else {
            std::freopen(log.c_str(), "a", stderr);
        }
    }
    // True only when standard output went to the log; a log holding standard error alone still
    // gives false.
    return no_output;
}

std::unique_ptr<InstanceGuard> take_instance_guard(const std::filesystem::path& root) {
    const auto path = root / "instance.lock";
    // O_CLOEXEC keeps processes started later, such as the browser, from inheriting the locked
    // descriptor and holding the lock after Tavrel ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
    // LOCK_NB fails at once instead of waiting; EWOULDBLOCK means another process holds the lock,
    // giving the refusal whose "déjà ouvert" run_program looks for.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) throw Refusal("Tavrel est déjà ouvert avec ce dossier de données.");
        throw std::system_error(error, std::generic_category(), path.string());
    }
    return std::make_unique<LockFile>(fd);
}

void prepare_process() {}

// The address itself is on standard output.
void show_notice(const std::string& text, const std::string&) {
    std::cerr << text << std::endl;
}

void show_failure(const std::string& text) {
    std::cerr << text << std::endl;
}

int second_instance(const std::string& refusal) {
    std::cerr << refusal << std::endl;
    return 1;
}

std::string window_unavailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland)) return {};
    return "Aucun écran n’est disponible pour la fenêtre de Tavrel.";
}

void stop_on_signals(Event& stop) {
    // Blocked here, before any other thread exists, so that every thread inherits the
    // mask and only the waiting thread below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // `stop` is taken by reference and must outlive the thread. After the first signal the thread
    // ends, so later signals stay blocked and pending.
    std::thread([signals, &stop] {
        for (;;) {
            int received = 0;
            // A failed wait is simply retried.
            if (::sigwait(&signals, &received) == 0) {
                stop.set();
                return;
            }
        }
    }).detach();
}

}  // namespace tavrel::app
