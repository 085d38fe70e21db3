#pragma once

// Helpers for the adapter's tests on the real Win32 API under Wine in Xvfb: the Linux
// program xdotool plays the physical user (Wine starts Unix programs from
// CreateProcessW), and Wine's own notepad.exe is the application being driven.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace tavrel::desktop::wine {

// Runs `arguments` with xdotool in the X display of the test and waits for it to end.
// Returns xdotool's exit status.
int xdotool(const std::string& arguments);

// Waits until `done` answers true, checking every 20 ms; false after `seconds`.
bool wait_until(const std::function<bool()>& done, double seconds = 10.0);

// A notepad.exe started for one test and ended with it.
class Notepad {
public:
    static std::unique_ptr<Notepad> start();
    ~Notepad();
    HWND window() const { return window_; }
    HWND edit() const { return edit_; }
    DWORD pid() const { return pid_; }
    std::wstring text() const;  // WM_GETTEXT of its edit control
    // The text once it equals `expected`, or as it is after `seconds`: injected input
    // reaches the edit control only when notepad's thread gets to it.
    std::wstring text_once(const std::wstring& expected, double seconds = 5.0) const;
    // Clicks into the edit control as the user, which also gives it the X focus.
    void click_into() const;
    ::RECT rect() const;

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

// A window of the test process on a thread of its own, logging the keys it receives.
class KeyLog {
public:
    explicit KeyLog(::RECT place);
    ~KeyLog();
    HWND window() const { return window_; }
    std::wstring keys() const;  // one character per WM_KEYDOWN: the virtual-key code
    void click_into() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    HWND window_ = nullptr;
};

}  // namespace tavrel::desktop::wine
