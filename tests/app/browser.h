#pragma once

// The Chromium-family browser the tests drive, when this machine has one.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace tavrel::testing {

inline std::filesystem::path test_browser() {
    if (const char* named = std::getenv("TAVREL_TEST_BROWSER"); named && *named) return named;
#ifndef _WIN32
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (std::filesystem::exists(candidate)) return candidate;
    }
#endif
    return {};
}

// Flags that let Debian's Chromium run without a display or network in a container.
inline std::vector<std::string> headless_flags(const std::filesystem::path& profile) {
    return {"--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + profile.string()};
}

// Ends a process at once, as the system would.
inline void kill_process(long pid) {
#ifdef _WIN32
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

}  // namespace tavrel::testing
