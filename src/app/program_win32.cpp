// Windows side of the program: message boxes, the running window found by its title,
// Ctrl+C and console close as stop requests.

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "app/program.h"

namespace tavrel::app {

const char* const NO_BROWSER = "Tavrel n’a pas pu ouvrir sa fenêtre. Vérifiez que Microsoft Edge est installé.";
const char* const START_FAILED =
    "Tavrel n’a pas pu démarrer. Vérifiez que Microsoft Edge est installé. Le détail est dans le journal local de "
    "Tavrel.";
const bool HARDWARE_PLATFORM = true;

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A windowed program started from Explorer has no standard handles; one started with
// redirected output (tests, support) has them, and the C runtime has opened its
// descriptors on them.
bool has_stream(int fd) {
    return _get_osfhandle(fd) >= 0;
}

Event* console_stop = nullptr;

BOOL WINAPI on_console(DWORD) {
    if (console_stop) console_stop->set();
    // Returning lets the system end the process for a close or log-off; the desktop's
    // shutdown has been asked for and runs meanwhile on the main thread.
    return TRUE;
}

}  // namespace

bool redirect_missing_output(const std::filesystem::path& root, bool console) {
    if (console && !has_stream(1) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        _wfreopen(L"CONOUT$", L"w", stdout);
        if (!has_stream(2)) _wfreopen(L"CONOUT$", L"w", stderr);
    }
    const bool no_output = !has_stream(1);
    const bool no_error = !has_stream(2);
    if (!no_output && !no_error) return false;
    const std::wstring log = (root / "application.log").wstring();
    if (no_output && !_wfreopen(log.c_str(), L"a", stdout)) return false;
    if (no_error) {
        if (no_output) {
            _dup2(_fileno(stdout), 2);
        } else {
            _wfreopen(log.c_str(), L"a", stderr);
        }
    }
    return no_output;
}

void show_notice(const std::string& text, const std::string& shown_only) {
    std::cerr << text << std::endl;
    // The program goes on serving while the message is up.
    std::thread([message = wide(text + "\n\n" + shown_only)] {
        MessageBoxW(nullptr, message.c_str(), L"Tavrel", MB_ICONINFORMATION | MB_OK);
    }).detach();
}

void show_failure(const std::string& text) {
    MessageBoxW(nullptr, wide(text).c_str(), L"Tavrel", MB_ICONERROR | MB_OK);
}

int second_instance(const std::string&) {
    if (HWND window = FindWindowW(nullptr, L"Tavrel")) {
        ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
    }
    return 0;
}

std::string window_unavailable() {
    return {};
}

void stop_on_signals(Event& stop) {
    console_stop = &stop;
    SetConsoleCtrlHandler(on_console, TRUE);
}

}  // namespace tavrel::app
