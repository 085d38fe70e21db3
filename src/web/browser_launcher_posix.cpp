#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "web/browser_links.h"

extern char** environ;

namespace tavrel::web {

Launcher default_browser() {
    return [](const std::string& url) {
        // The URL is one argument of its own, never a shell command line.
        char program[] = "xdg-open";
        std::string argument = url;
        char* argv[] = {program, argument.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
        // xdg-open returns once the browser is handed the link; reap it without
        // making the caller wait.
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
        return true;
    };
}

}  // namespace tavrel::web
