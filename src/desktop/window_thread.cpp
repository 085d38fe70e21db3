/*
 * Runs each floating window on a thread of its own. The WindowThread constructor starts a thread
 * that registers a class, creates a 1×1 popup, arms the repaint timer, signals `ready` and then
 * pumps messages. The window procedure routes every message to the WindowState that its thread set
 * in a thread-local pointer. Other threads only post messages to the window, and they wait on
 * `finished` before they join or detach the thread. paint_scene draws into a memory bitmap and
 * copies it to the window, and a guard releases every GDI object it took.
 */
#include "desktop/window_thread.h"

#include <vector>

#include "base/refusal.h"
#include "desktop/context.h"

namespace tavrel::desktop {
namespace {

// Window procedures run on the thread that created the window, and each of our windows
// has a thread of its own: the thread tells the procedure whose window it is.
thread_local WindowState* current_state = nullptr;

// The thread-local pointer is null before run_window sets it and after it clears it, and then the
// message gets 0. An exception from `handle` is stored and the message falls to DefWindowProcW, so
// no exception crosses back into the platform.
LResult window_procedure(Handle hwnd, Dword message, WParam wparam, LParam lparam) {
    WindowState* state = current_state;
    if (state == nullptr) return 0;
    try {
        return state->handle(hwnd, message, wparam, lparam);
    } catch (const std::exception& failure) {
        state->keep_error(failure.what());
    } catch (...) {
        state->keep_error("erreur inconnue");
    }
    return state->api.DefWindowProcW(hwnd, message, wparam, lparam);
}

void run_window(const std::shared_ptr<WindowState>& state, const WindowSetup& setup) {
    Win32Api& api = state->api;
    // This must be set before CreateWindowExW, because the platform already calls the window
    // procedure while it creates the window.
    current_state = state.get();
    bool registered = false;
    Handle instance = 0;
    try {
        instance = api.GetModuleHandleW(nullptr);
        CLASS window_class;
        window_class.style = 0;
        window_class.proc = &window_procedure;
        window_class.instance = instance;
        window_class.class_name = setup.class_name.c_str();
        if (api.RegisterClassW(&window_class) == 0) {
            state->keep_error(error_text(api, api.GetLastError()));
        } else {
            registered = true;
            const Handle hwnd = api.CreateWindowExW(setup.ex_style, setup.class_name.c_str(), setup.title.c_str(),
                                                    win::WS_POPUP, 0, 0, 1, 1, 0, 0, instance, nullptr);
            if (hwnd == 0) {
                state->keep_error(error_text(api, api.GetLastError()));
            } else {
                if (setup.color_key) api.SetLayeredWindowAttributes(hwnd, rgb(0, 0, 0), 255, win::LWA_COLORKEY);
                api.SetTimer(hwnd, REPAINT_TIMER, REPAINT_MS, nullptr);
                state->hwnd = hwnd;
            }
        }
    } catch (const std::exception& failure) {
        state->keep_error(failure.what());
    }
    // `ready` is set on success and on failure alike; the constructor tells the two apart by
    // `hwnd`.
    const bool created = state->hwnd != 0;
    state->ready.set();
    if (created) {
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on failure, and `> 0` ends the loop on both.
        while (api.GetMessageW(&msg, 0, 0, 0) > 0) {
            api.TranslateMessage(&msg);
            api.DispatchMessageW(&msg);
        }
    }
    if (registered) api.UnregisterClassW(setup.class_name.c_str(), instance);
    // Resetting `hwnd` stops post_update and close from posting to a window that no longer exists.
    state->hwnd = 0;
    state->visible = false;
    current_state = nullptr;
}

}  // namespace

void WindowState::keep_error(std::string text) {
    std::lock_guard guard(lock_);
    error_ = std::move(text);
}

std::optional<std::string> WindowState::last_error() const {
    std::lock_guard guard(lock_);
    return error_;
}

WindowThread::WindowThread(std::shared_ptr<WindowState> state, WindowSetup setup, std::string_view failure)
    : state_(std::move(state)) {
    // The lambda holds its own copy of the shared state, so a detached thread still has valid
    // memory. The catch sets `ready` so that the constructor does not wait the full 4 s, and
    // `finished` is set on every path.
    thread_ = std::thread([state = state_, setup = std::move(setup)] {
        try {
            run_window(state, setup);
        } catch (...) {
            state->ready.set();
        }
        state->finished.set();
    });
    // On timeout the thread keeps running detached and may still create its window later.
    if (!state_->ready.wait_for(WINDOW_START_SECONDS)) {
        thread_.detach();
        throw Refusal(std::string(failure) + "délai dépassé");
    }
    // No window means no message loop, so the thread is already on its way out and the join
    // returns quickly.
    if (state_->hwnd == 0) {
        thread_.join();
        throw Refusal(std::string(failure) + state_->last_error().value_or("erreur inconnue"));
    }
}

WindowThread::~WindowThread() {
    close();
}

void WindowThread::post_update() {
    const Handle hwnd = state_->hwnd;
    if (hwnd != 0) state_->api.PostMessageW(hwnd, UPDATE_MESSAGE, 0, 0);
}

// The destructor calls this too; a second call posts nothing once `hwnd` is 0 and returns at once
// because the thread is no longer joinable.
void WindowThread::close() {
    const Handle hwnd = state_->hwnd;
    if (hwnd != 0) state_->api.PostMessageW(hwnd, win::WM_CLOSE, 0, 0);
    finish(WINDOW_CLOSE_SECONDS);
}

void WindowThread::finish(double seconds) {
    if (!thread_.joinable()) return;
    if (state_->finished.wait_for(seconds)) {
        thread_.join();
    } else {
        thread_.detach();  // the state stays alive with the thread
    }
}

void paint_scene(Win32Api& api, Handle hwnd, int width, int height, const Scene& scene) {
    // Everything taken is given back in the guard, whatever stops the drawing.
    struct Resources {
        Resources(Win32Api& api, Handle hwnd) : api(api), hwnd(hwnd) {}
        Resources(const Resources&) = delete;
        Resources& operator=(const Resources&) = delete;
        Win32Api& api;
        Handle hwnd;
        Handle dc = 0, memory = 0, bitmap = 0;
        Handle old_bitmap = 0, old_pen = 0, old_font = 0;
        bool font_selected = false;
        std::vector<Handle> fonts;
        // The original selections go back into the memory DC before the objects are deleted, and
        // ValidateRect runs even after a throw so the window does not keep getting WM_PAINT.
        ~Resources() {
            if (memory != 0) {
                if (font_selected) api.SelectObject(memory, old_font);
                if (old_pen != 0) api.SelectObject(memory, old_pen);
                if (old_bitmap != 0) api.SelectObject(memory, old_bitmap);
            }
            for (Handle font : fonts) api.DeleteObject(font);
            if (bitmap != 0) api.DeleteObject(bitmap);
            if (memory != 0) api.DeleteDC(memory);
            if (dc != 0) api.ReleaseDC(hwnd, dc);
            api.ValidateRect(hwnd, nullptr);
        }
    } taken(api, hwnd);

    taken.dc = api.GetDC(hwnd);
    if (taken.dc == 0) throw std::runtime_error("GetDC a échoué.");
    taken.memory = api.CreateCompatibleDC(taken.dc);
    if (taken.memory == 0) throw std::runtime_error("CreateCompatibleDC a échoué.");
    taken.bitmap = api.CreateCompatibleBitmap(taken.dc, width, height);
    if (taken.bitmap == 0) throw std::runtime_error("CreateCompatibleBitmap a échoué.");
    taken.old_bitmap = api.SelectObject(taken.memory, taken.bitmap);
    taken.old_pen = api.SelectObject(taken.memory, api.GetStockObject(win::NULL_PEN));

    const std::u16string face = u"Segoe UI";
    for (const DrawOp& op : scene) {
        switch (op.kind) {
            case DrawOp::Kind::fill: {
                const Handle brush = api.CreateSolidBrush(op.colour);
                // Converts size to edges: x 10 with width 20 gives right 30.
                const RECT rect{op.x, op.y, op.x + op.width, op.y + op.height};
                api.FillRect(taken.memory, &rect, brush);
                api.DeleteObject(brush);
                break;
            }
            case DrawOp::Kind::round: {
                const Handle brush = api.CreateSolidBrush(op.colour);
                const Handle old_brush = api.SelectObject(taken.memory, brush);
                api.RoundRect(taken.memory, op.x, op.y, op.x + op.width, op.y + op.height, op.corner, op.corner);
                api.SelectObject(taken.memory, old_brush);
                api.DeleteObject(brush);
                break;
            }
            case DrawOp::Kind::text: {
                // A negative height asks GDI for the character height, so a font_size of 14 passes
                // -14.
                const Handle font =
                    api.CreateFontW(-op.font_size, 0, 0, 0, op.font_weight, 0, 0, 0, win::DEFAULT_CHARSET, 0, 0,
                                    win::CLEARTYPE_QUALITY, 0, face.c_str());
                taken.fonts.push_back(font);
                const Handle previous = api.SelectObject(taken.memory, font);
                // Only the first selection returns the DC's own font; later ones return fonts of
                // this scene, which the guard deletes.
                if (!taken.font_selected) {
                    taken.old_font = previous;
                    taken.font_selected = true;
                }
                api.SetTextColor(taken.memory, op.colour);
                api.SetBkMode(taken.memory, win::TRANSPARENT);
                const std::u16string text = widen(op.text);
                api.TextOutW(taken.memory, op.x, op.y, text.c_str(), static_cast<int>(text.size()));
                break;
            }
        }
    }
    api.BitBlt(taken.dc, 0, 0, width, height, taken.memory, 0, 0, win::SRCCOPY);
}

}  // namespace tavrel::desktop
