/*
 * Supports the Wine tests with xdotool commands, polling waits, a notepad.exe process and a
 * key-logging window. xdotool runs inside a shell script written under /tmp, and its exit status
 * comes back through a file. Notepad::start launches notepad.exe and polls EnumWindows until its
 * visible window appears. The edit child of that window then serves text reads through WM_GETTEXT
 * and clicks through xdotool. KeyLog shares a mutex-guarded string with its window procedure
 * through the window's user data and a window property. Its destructor closes the window so that
 * the message loop ends before the thread is joined.
 */
#include "wine_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavrel::desktop::wine {
namespace {

// Numbers the scripts of one process. Together with the process id, this gives each xdotool call
// file names of its own, even when calls come from several threads.
std::atomic<int> scripts{0};

std::wstring wide(const std::string& text) {
    // UTF-16 never needs more code units than the UTF-8 text has bytes, so the size plus one
    // leaves room for the terminating null.
    std::wstring out(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()));
    // The count includes the null, hence n - 1. A failed conversion returns 0 and gives an empty
    // string.
    out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return out;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Search {
    DWORD pid;
    HWND found;
};

// Stops EnumWindows at the first visible top-level window of the process whose class is "Notepad".
BOOL CALLBACK find_notepad(HWND hwnd, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    if (pid == search->pid && IsWindowVisible(hwnd) && std::wstring(name) == L"Notepad") {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Clicks the middle of the window rect in screen coordinates. --sync makes xdotool wait until the
// pointer has arrived before it clicks.
void click_center(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    xdotool("mousemove --sync " + std::to_string((r.left + r.right) / 2) + " " +
            std::to_string((r.top + r.bottom) / 2) + " click 1");
}

}  // namespace

int xdotool(const std::string& arguments) {
    const std::string base =
        "/tmp/tavrel-wine-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++scripts);
    // Wine keeps DISPLAY out of the Windows environment; the runner script passes it on.
    const char* display = std::getenv("TAVREL_X_DISPLAY");
    if (display == nullptr) display = std::getenv("DISPLAY");
    {
        // Binary: a carriage return would end up inside the shell's words.
        std::ofstream script("Z:" + base + ".sh", std::ios::binary);
        script << "#!/bin/sh\n";
        if (display != nullptr) script << "export DISPLAY='" << display << "'\n";
        script << "xdotool " << arguments << "\n";
        // The status goes to a .tmp file first and is then renamed, so the .done file appears only
        // once it holds the whole status.
        script << "echo $? > " << base << ".tmp && mv " << base << ".tmp " << base << ".done\n";
    }
    std::wstring command = wide("/bin/sh " + base + ".sh");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        throw std::runtime_error("cannot start /bin/sh under Wine");
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Wine does not report the exit of a Unix child reliably: the script leaves a file.
    std::wstring done = wide("Z:" + base + ".done");
    // GetFileAttributesW is given the Windows form of the path, with backslashes.
    for (auto& c : done) {
        if (c == L'/') c = L'\\';
    }
    // Throws after 30 s without the file. Otherwise the status is read, stays -1 if the file holds
    // no number, and the file is deleted.
    if (!wait_until([&] { return exists(done); }, 30.0)) throw std::runtime_error("xdotool did not finish");
    int status = -1;
    std::ifstream("Z:" + base + ".done") >> status;
    DeleteFileW(done.c_str());
    return status;
}

// done is checked before any sleep, so a condition that is already true returns at once. A false
// answer past the deadline returns false without another check.
bool wait_until(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(20);
    }
    return true;
}

std::unique_ptr<Notepad> Notepad::start() {
    auto notepad = std::unique_ptr<Notepad>(new Notepad());
    wchar_t command[] = L"C:\\windows\\system32\\notepad.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        throw std::runtime_error("cannot start notepad.exe");
    }
    CloseHandle(info.hThread);
    // process_ is set before the window search, so if start throws below, the unique_ptr's
    // destructor still ends the process.
    notepad->process_ = info.hProcess;
    notepad->pid_ = info.dwProcessId;
    Search search{info.dwProcessId, nullptr};
    if (!wait_until([&] {
            EnumWindows(find_notepad, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        })) {
        throw std::runtime_error("notepad.exe showed no window");
    }
    notepad->window_ = search.found;
    // The first Edit child of notepad's window. text, click_into and edit() all go through it.
    notepad->edit_ = FindWindowExW(search.found, nullptr, L"Edit", nullptr);
    return notepad;
}

Notepad::~Notepad() {
    if (process_ != nullptr) {
        TerminateProcess(process_, 0);
        // Waits up to 5 s for the exit before the handle is closed.
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
    }
}

std::wstring Notepad::text() const {
    // WM_GETTEXT copies at most 65535 characters plus the null. It returns the count without the
    // null, and the resize keeps that count.
    std::wstring buffer(65536, L'\0');
    const LRESULT n = SendMessageW(edit_, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::wstring Notepad::text_once(const std::wstring& expected, double seconds) const {
    // The result of the wait is not used. The text is returned either way, so a failed comparison
    // shows what the control really holds.
    wait_until([&] { return text() == expected; }, seconds);
    return text();
}

void Notepad::click_into() const {
    click_center(edit_);
    // Waits up to 5 s for notepad's top window to become the foreground window, and returns
    // whether or not that happened.
    wait_until([&] { return GetForegroundWindow() == window_; }, 5.0);
}

::RECT Notepad::rect() const {
    RECT r{};
    GetWindowRect(window_, &r);
    return r;
}

struct KeyLog::State {
    std::mutex lock;
    std::wstring keys;
    std::thread thread;
    // Manual-reset event, set by the window thread once the window and its pointers are in place.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

namespace {

LRESULT CALLBACK key_log_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // keys and lock reach the procedure through the window's user data and a property. Both are
    // set only after CreateWindowExW returns, so messages handled during creation find null and
    // log nothing.
    auto* state = reinterpret_cast<std::wstring*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    auto* lock = reinterpret_cast<std::mutex*>(GetPropW(hwnd, L"lock"));
    if ((message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && state != nullptr && lock != nullptr) {
        std::lock_guard guard(*lock);
        // The virtual-key code in wparam is stored as one character.
        state->push_back(static_cast<wchar_t>(wparam));
    }
    // Ends the thread's message loop once the window is destroyed.
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

KeyLog::KeyLog(::RECT place) : state_(std::make_unique<State>()) {
    // The window is created on this thread, so its messages are handled by the loop below.
    state_->thread = std::thread([this, place] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = key_log_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"TavrelTestKeyLog";
        RegisterClassW(&window_class);
        window_ = CreateWindowExW(0, L"TavrelTestKeyLog", L"Journal des touches", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  place.left, place.top, place.right - place.left, place.bottom - place.top, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state_->keys));
        SetPropW(window_, L"lock", &state_->lock);
        SetEvent(state_->ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        UnregisterClassW(L"TavrelTestKeyLog", GetModuleHandleW(nullptr));
    });
    // Waits up to 5 s so that window_ is set before the constructor returns.
    WaitForSingleObject(state_->ready, 5000);
}

KeyLog::~KeyLog() {
    // WM_CLOSE reaches DefWindowProcW, which destroys the window. WM_DESTROY then posts the quit
    // that ends the loop, so join can return, and only after that is the event closed.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    state_->thread.join();
    CloseHandle(state_->ready);
}

std::wstring KeyLog::keys() const {
    // Copies the keys under the same lock the procedure takes while appending.
    std::lock_guard guard(state_->lock);
    return state_->keys;
}

void KeyLog::click_into() const {
    click_center(window_);
    wait_until([&] { return GetForegroundWindow() == window_; }, 5.0);
}

}  // namespace tavrel::desktop::wine
