#pragma once

// A floating window of our own, on a thread of its own with its message loop. Other
// threads reach it only by posting messages; everything that changes the window
// happens on its thread, inside the window procedure.
//
// The state lives in a shared object that the thread holds too: a thread that did not
// report in time is left to finish on its own without touching freed memory.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/event.h"
#include "desktop/drawing.h"
#include "desktop/win32_api.h"

namespace tavrel::desktop {

inline constexpr Dword UPDATE_MESSAGE = win::WM_APP + 1;  // 0x8001: "read the pending request"
inline constexpr std::uintptr_t REPAINT_TIMER = 1;
inline constexpr Dword REPAINT_MS = 250;
inline constexpr double WINDOW_START_SECONDS = 4.0;
inline constexpr double WINDOW_CLOSE_SECONDS = 3.0;

class WindowState {
public:
    explicit WindowState(Win32Api& api) : api(api) {}
    virtual ~WindowState() = default;
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;

    // The window procedure's own handling; a failure is kept in `error` and the
    // message goes to the default handling.
    virtual LResult handle(Handle hwnd, Dword message, WParam wparam, LParam lparam) = 0;

    void keep_error(std::string text);
    std::optional<std::string> last_error() const;

    Win32Api& api;
    std::atomic<Handle> hwnd{0};
    std::atomic<bool> visible{false};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    Event ready;     // the window exists, or its creation failed
    Event finished;  // the thread has ended

protected:
    mutable std::mutex lock_;

private:
    std::optional<std::string> error_;
};

struct WindowSetup {
    std::u16string class_name;
    Dword ex_style = 0;
    std::u16string title;
    bool color_key = false;  // black is fully transparent, everything else opaque
};

class WindowThread {
public:
    // Creates the window on a new thread and waits up to 4 s for it; throws Refusal
    // with `failure` followed by the platform's error text or "délai dépassé".
    WindowThread(std::shared_ptr<WindowState> state, WindowSetup setup, std::string_view failure);
    ~WindowThread();
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    // Asks the window thread to read the pending request; nothing once it has ended.
    void post_update();
    // Posts WM_CLOSE when the window exists, then waits up to 3 s for the thread.
    void close();

private:
    void finish(double seconds);

    std::shared_ptr<WindowState> state_;
    std::thread thread_;
};

// Draws `scene` off-screen and copies it to the window in one operation, releasing
// every GDI object whatever happens, then validates the window. Throws when the
// platform refuses a device context or a bitmap.
void paint_scene(Win32Api& api, Handle hwnd, int width, int height, const Scene& scene);

}  // namespace tavrel::desktop
