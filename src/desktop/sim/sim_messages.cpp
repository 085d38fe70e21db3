// Message loops, our own windows and GDI drawing on the simulated desktop.

#include <algorithm>

#include "desktop/sim/sim_state.h"
#include "desktop/sim/sim_threads.h"

namespace tavrel::desktop::sim {
namespace {

using State = SimDesktop::State;
using Lock = std::unique_lock<std::mutex>;

// These are the error codes passed to fail() by the functions below.
constexpr Dword ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr Dword ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr Dword ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr Dword ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr Dword ERROR_INVALID_THREAD_ID = 1444;

}  // namespace

// Message loops --------------------------------------------------------------------

Bool SimDesktop::GetMessageW(MSG* msg, Handle, Dword, Dword) {
    // Returns the calling thread's next message and ignores the window and range filters. Each
    // pass checks, in order, queued call_on calls, posted messages, a pending quit, WM_PAINT for
    // an invalid visible window and a due timer. With none of these, it sleeps until notified or
    // until the next timer is due.
    Lock held(state_->lock);
    State& s = *state_;
    const Dword self = s.thread_id();
    SimThread& thread = s.threads[self];
    // Marks the thread as running a loop, so call_on queues calls for it instead of running them
    // on the caller.
    thread.closed = false;
    for (;;) {
        if (!thread.calls.empty()) {
            auto call = thread.calls.front();
            thread.calls.pop_front();
            held.unlock();
            LResult result = 0;
            try {
                // Calls run with the lock released so they may use the desktop. The result is
                // stored and waiters are woken only after the lock is taken back.
                result = call->run();
            } catch (...) {
                // A procedure must not throw into the platform; the caller gets 0.
            }
            held.lock();
            call->result = result;
            call->done = true;
            s.changed.notify_all();
            continue;
        }
        if (!thread.posted.empty()) {
            *msg = thread.posted.front();
            thread.posted.pop_front();
            // A posted WM_QUIT returns 0 and marks the thread closed, so later call_on calls for
            // it run on their caller.
            if (msg->message == win::WM_QUIT) {
                thread.closed = true;
                return 0;
            }
            return 1;
        }
        // The PostQuitMessage flag is seen only once the posted queue is empty, and it is consumed
        // here.
        if (thread.quit) {
            thread.quit = false;
            thread.closed = true;
            *msg = MSG{};
            msg->message = win::WM_QUIT;
            msg->wParam = static_cast<WParam>(thread.quit_code);
            return 0;
        }
        auto next_due = SteadyTime::max();
        const auto now = std::chrono::steady_clock::now();
        for (auto& [hwnd, w] : s.windows) {
            if (w.thread != self || w.proc == nullptr) continue;
            // invalid is not cleared here, so WM_PAINT repeats on every call until ValidateRect
            // clears it, for example through DefWindowProcW.
            if (w.invalid && w.visible) {
                *msg = MSG{};
                msg->hwnd = hwnd;
                msg->message = win::WM_PAINT;
                return 1;
            }
        }
        for (auto& [hwnd, w] : s.windows) {
            if (w.thread != self || w.proc == nullptr) continue;
            for (auto& [id, timer] : w.timers) {
                // A due timer is rescheduled from now, not from its old due time, so missed ticks
                // are not made up and at most one WM_TIMER comes per call.
                if (timer.due <= now) {
                    timer.due = now + timer.interval;
                    *msg = MSG{};
                    msg->hwnd = hwnd;
                    msg->message = win::WM_TIMER;
                    msg->wParam = id;
                    return 1;
                }
                // Tracks the earliest due time among the timers checked so far, which sets the
                // wait when none has fired.
                next_due = std::min(next_due, timer.due);
            }
        }
        // Any notify_all on changed ends this wait, and the loop then rescans from the queued
        // calls.
        if (next_due == SteadyTime::max()) {
            s.changed.wait(held);
        } else {
            s.changed.wait_until(held, next_due);
        }
    }
}

// Does nothing, because key_event already types characters into the window; no character message
// comes from here.
Bool SimDesktop::TranslateMessage(const MSG*) {
    return 0;
}

// The procedure is looked up under the lock and called after it is released. A gone window or one
// without a procedure gives 0.
LResult SimDesktop::DispatchMessageW(const MSG* msg) {
    WndProc proc = nullptr;
    {
        std::lock_guard lock(state_->lock);
        if (SimWindow* w = state_->window(msg->hwnd)) proc = w->proc;
    }
    return proc == nullptr ? 0 : proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Queues a message without a window for a thread the desktop already knows. An unknown id fails
// with ERROR_INVALID_THREAD_ID.
Bool SimDesktop::PostThreadMessageW(Dword thread_id, Dword message, WParam wparam, LParam lparam) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    auto found = s.threads.find(thread_id);
    if (found == s.threads.end()) {
        s.fail(ERROR_INVALID_THREAD_ID);
        return 0;
    }
    MSG msg;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    found->second.posted.push_back(msg);
    s.changed.notify_all();
    return 1;
}

// Our windows get the message queued on their owning thread. For windows without a procedure only
// WM_CLOSE acts, destroying the window after the lock is released; other messages are dropped but
// still report success.
Bool SimDesktop::PostMessageW(Handle hwnd, Dword message, WParam wparam, LParam lparam) {
    bool close_foreign = false;
    {
        std::lock_guard lock(state_->lock);
        State& s = *state_;
        SimWindow* w = s.window(hwnd);
        if (w == nullptr) {
            s.fail(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->proc != nullptr) {
            MSG msg;
            msg.hwnd = hwnd;
            msg.message = message;
            msg.wParam = wparam;
            msg.lParam = lparam;
            s.threads[w->thread].posted.push_back(msg);
            s.changed.notify_all();
            return 1;
        }
        close_foreign = message == win::WM_CLOSE;
    }
    if (close_foreign) destroy(hwnd);
    return 1;
}

// Sets the quit flag and code of the calling thread, which GetMessageW turns into WM_QUIT after
// the posted messages.
void SimDesktop::PostQuitMessage(int exit_code) {
    std::lock_guard lock(state_->lock);
    SimThread& thread = state_->this_thread();
    thread.quit = true;
    thread.quit_code = exit_code;
    state_->changed.notify_all();
}

// Minimal default handling: WM_CLOSE destroys, WM_PAINT validates, the hit test answers client
// area and activation is allowed. Everything else answers 0.
LResult SimDesktop::DefWindowProcW(Handle hwnd, Dword message, WParam, LParam) {
    switch (message) {
        case win::WM_CLOSE: DestroyWindow(hwnd); return 0;
        case win::WM_PAINT: ValidateRect(hwnd, nullptr); return 0;
        case win::WM_NCHITTEST: return win::HTCLIENT;
        case win::WM_MOUSEACTIVATE: return 1;  // MA_ACTIVATE
        default: return 0;
    }
}

// Our own windows ------------------------------------------------------------------

std::uint16_t SimDesktop::RegisterClassW(const CLASS* window_class) {
    // A missing class, name or procedure fails with error 87, and a name already registered fails
    // as well.
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    if (window_class == nullptr || window_class->class_name == nullptr || window_class->proc == nullptr) {
        s.fail(87);
        return 0;
    }
    const std::u16string name(window_class->class_name);
    if (s.classes.count(name) != 0) {
        s.fail(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // The desktop keeps its own copy of the name, so the stored class_name points at that copy
    // rather than the caller's string. menu_name is dropped.
    s.class_names[name] = name;
    CLASS copy = *window_class;
    copy.class_name = s.class_names[name].c_str();
    copy.menu_name = nullptr;
    s.classes[name] = copy;
    // The atom is 0xC000 plus the number of classes, so the first class gets 0xC001. After an
    // unregister, a later class can receive an atom already handed out.
    return static_cast<std::uint16_t>(0xC000 + s.classes.size());
}

// Refused while any of our windows, meaning those with a procedure, still uses the class. Names
// are compared in narrowed form.
Bool SimDesktop::UnregisterClassW(const char16_t* class_name, Handle) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    const std::u16string name = class_name == nullptr ? std::u16string() : std::u16string(class_name);
    if (s.classes.count(name) == 0) {
        s.fail(ERROR_CANNOT_FIND_WND_CLASS);
        return 0;
    }
    const std::string narrow_name = narrow(name);
    for (const auto& [hwnd, w] : s.windows) {
        if (w.proc != nullptr && w.class_name == narrow_name) {
            s.fail(ERROR_CLASS_HAS_WINDOWS);
            return 0;
        }
    }
    s.classes.erase(name);
    s.class_names.erase(name);
    return 1;
}

// Creates one of our windows on the calling thread, using the class's procedure. No creation
// message is sent, and the window is visible only when WS_VISIBLE is given.
Handle SimDesktop::CreateWindowExW(Dword ex_style, const char16_t* class_name, const char16_t* window_name, Dword style,
                                   int x, int y, int width, int height, Handle parent, Handle, Handle, void*) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    const std::u16string name = class_name == nullptr ? std::u16string() : std::u16string(class_name);
    auto found = s.classes.find(name);
    if (found == s.classes.end()) {
        s.fail(ERROR_CANNOT_FIND_WND_CLASS);
        return 0;
    }
    SimWindow w;
    w.hwnd = s.new_handle();
    w.pid = s.own_pid;
    w.thread = s.thread_id();
    w.class_name = narrow(name);
    w.title = window_name == nullptr ? std::u16string() : std::u16string(window_name);
    // Width and height become right and bottom. Example: x 10 with width 200 gives left 10 and
    // right 210.
    w.rect = RECT{x, y, x + width, y + height};
    w.visible = (style & win::WS_VISIBLE) != 0;
    w.topmost = (ex_style & win::WS_EX_TOPMOST) != 0;
    w.ex_style = ex_style;
    w.style = style;
    // A parent is kept only with WS_CHILD. Child windows go on the children list, and all others
    // go to the top of the stacking order.
    w.parent = (style & win::WS_CHILD) != 0 ? parent : 0;
    w.proc = found->second.proc;
    const Handle hwnd = w.hwnd;
    const bool child = w.parent != 0;
    s.windows[hwnd] = std::move(w);
    if (child) {
        s.children.push_back(hwnd);
    } else {
        s.put_on_top(hwnd);
    }
    return hwnd;
}

// Only our own windows can be destroyed, and only from their owning thread. Foreign windows and
// calls from other threads fail with error 5.
Bool SimDesktop::DestroyWindow(Handle hwnd) {
    WndProc proc = nullptr;
    {
        std::lock_guard lock(state_->lock);
        State& s = *state_;
        SimWindow* w = s.window(hwnd);
        if (w == nullptr || w->proc == nullptr || w->thread != s.thread_id()) {
            s.fail(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : 5);
            return 0;
        }
        proc = w->proc;
    }
    // WM_DESTROY goes straight to the procedure on the calling thread, outside the lock, before
    // the window is removed.
    proc(hwnd, win::WM_DESTROY, 0, 0);
    destroy(hwnd);
    return 1;
}

// Requires WS_EX_LAYERED and stores the color key and flags, ignoring alpha.
Bool SimDesktop::SetLayeredWindowAttributes(Handle hwnd, ColorRef key, std::uint8_t, Dword flags) {
    std::lock_guard lock(state_->lock);
    SimWindow* w = state_->window(hwnd);
    if (w == nullptr || (w->ex_style & win::WS_EX_LAYERED) == 0) {
        state_->fail(87);
        return 0;
    }
    w->color_key = key;
    w->layered_flags = flags;
    return 1;
}

// Adds or restarts timer `id` on one of our windows. Intervals under 10 ms become 10, so 0 gives
// 10.
std::uintptr_t SimDesktop::SetTimer(Handle hwnd, std::uintptr_t id, Dword elapse_ms, void*) {
    std::lock_guard lock(state_->lock);
    SimWindow* w = state_->window(hwnd);
    if (w == nullptr || w->proc == nullptr) {
        state_->fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const std::chrono::milliseconds interval(std::max<Dword>(elapse_ms, 10));
    w->timers[id] = SimTimer{interval, std::chrono::steady_clock::now() + interval};
    // Wakes GetMessageW so it recomputes its wait deadline with the new timer.
    state_->changed.notify_all();
    return id;
}

// Returns 0 for an unknown window or an unknown id.
Bool SimDesktop::KillTimer(Handle hwnd, std::uintptr_t id) {
    std::lock_guard lock(state_->lock);
    SimWindow* w = state_->window(hwnd);
    return w != nullptr && w->timers.erase(id) != 0;
}

// The whole window is marked invalid, whatever rect says. The wakeup lets a waiting GetMessageW
// hand out WM_PAINT.
Bool SimDesktop::InvalidateRect(Handle hwnd, const RECT*, Bool) {
    std::lock_guard lock(state_->lock);
    SimWindow* w = state_->window(hwnd);
    if (w == nullptr) return 0;
    w->invalid = true;
    state_->changed.notify_all();
    return 1;
}

// Clears the mark for the whole window. No wakeup is sent, since nothing new becomes due.
Bool SimDesktop::ValidateRect(Handle hwnd, const RECT*) {
    std::lock_guard lock(state_->lock);
    SimWindow* w = state_->window(hwnd);
    if (w == nullptr) return 0;
    w->invalid = false;
    return 1;
}

// Only IDC_ARROW gives a cursor handle, a fixed value that SetCursor also returns.
Handle SimDesktop::LoadCursorW(Handle, const char16_t* cursor_name) {
    return reinterpret_cast<std::uintptr_t>(cursor_name) == win::IDC_ARROW ? 0x10003 : 0;
}

Handle SimDesktop::SetCursor(Handle) {
    return 0x10003;
}

// GDI -----------------------------------------------------------------------------

namespace {

// Finds the draw list a DC writes to: a window DC writes to that window's painted list, and a
// memory DC to the ops of its selected bitmap. Returns null for an unknown DC, a gone window or a
// selected object that is not of bitmap kind.
std::vector<DrawOp>* canvas(State& s, Handle dc) {
    auto found = s.dcs.find(dc);
    if (found == s.dcs.end()) return nullptr;
    if (found->second.window != 0) {
        SimWindow* w = s.window(found->second.window);
        return w == nullptr ? nullptr : &w->painted;
    }
    auto bitmap = s.objects.find(found->second.bitmap);
    if (bitmap == s.objects.end() || bitmap->second.kind != GdiObject::Kind::bitmap) return nullptr;
    return &bitmap->second.ops;
}

}  // namespace

Handle SimDesktop::GetDC(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    if (s.window(hwnd) == nullptr) return 0;
    const Handle dc = s.new_handle();
    // Each call makes a new DC with the stock brush, pen and font, text color 0 and background
    // mode 2.
    s.dcs[dc] = SimDc{hwnd, 0, s.stock_default_brush, s.stock_default_pen, s.stock_default_font, 0, 2};
    return dc;
}

// Only window DCs are released here; memory DCs go through DeleteDC.
int SimDesktop::ReleaseDC(Handle, Handle dc) {
    std::lock_guard lock(state_->lock);
    auto found = state_->dcs.find(dc);
    if (found == state_->dcs.end() || found->second.window == 0) return 0;
    state_->dcs.erase(found);
    return 1;
}

// Records a fill of the rect in the brush's color. The brush only needs to be known, not selected.
int SimDesktop::FillRect(Handle dc, const RECT* rect, Handle brush) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    auto* ops = canvas(s, dc);
    auto found = s.objects.find(brush);
    if (ops == nullptr || rect == nullptr || found == s.objects.end()) return 0;
    DrawOp op;
    op.kind = DrawOp::Kind::fill;
    op.rect = *rect;
    op.color = found->second.color;
    ops->push_back(op);
    return 1;
}

Handle SimDesktop::CreateCompatibleDC(Handle) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    const Handle dc = s.new_handle();
    // Memory DCs have no window and start with the stock default bitmap, so canvas draws into
    // whatever bitmap is selected later.
    s.dcs[dc] =
        SimDc{0, s.stock_default_bitmap, s.stock_default_brush, s.stock_default_pen, s.stock_default_font, 0, 2};
    return dc;
}

// Only the DC and the size are checked. The bitmap stores no size, only an empty draw list.
Handle SimDesktop::CreateCompatibleBitmap(Handle dc, int width, int height) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    if (s.dcs.count(dc) == 0 || width <= 0 || height <= 0) return 0;
    const Handle h = s.new_handle();
    GdiObject bitmap;
    bitmap.kind = GdiObject::Kind::bitmap;
    s.objects[h] = bitmap;
    return h;
}

// Stock handles are matched by identity, since their kind does not tell their slot; other objects
// go to the slot for their kind. Returns the handle that was there before, for selecting back
// later.
Handle SimDesktop::SelectObject(Handle dc, Handle object) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    auto found_dc = s.dcs.find(dc);
    auto found = s.objects.find(object);
    if (found_dc == s.dcs.end() || found == s.objects.end()) return 0;
    SimDc& d = found_dc->second;
    Handle* slot = nullptr;
    if (object == s.stock_null_pen || object == s.stock_default_pen) {
        slot = &d.pen;
    } else if (object == s.stock_default_brush) {
        slot = &d.brush;
    } else if (object == s.stock_default_font) {
        slot = &d.font;
    } else if (object == s.stock_default_bitmap) {
        slot = &d.bitmap;
    } else {
        switch (found->second.kind) {
            case GdiObject::Kind::brush: slot = &d.brush; break;
            case GdiObject::Kind::pen: slot = &d.pen; break;
            case GdiObject::Kind::font: slot = &d.font; break;
            case GdiObject::Kind::bitmap: slot = &d.bitmap; break;
            case GdiObject::Kind::stock: return 0;
        }
    }
    const Handle previous = *slot;
    *slot = object;
    return previous;
}

// Stock objects report success and stay. An object selected into any DC is refused.
Bool SimDesktop::DeleteObject(Handle object) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    auto found = s.objects.find(object);
    if (found == s.objects.end()) return 0;
    if (found->second.kind == GdiObject::Kind::stock) return 1;
    for (const auto& [dc, d] : s.dcs) {
        // Windows refuses to delete an object still selected into a DC.
        if (d.brush == object || d.pen == object || d.font == object || d.bitmap == object) return 0;
    }
    s.objects.erase(found);
    return 1;
}

// Only memory DCs are deleted here; window DCs go through ReleaseDC.
Bool SimDesktop::DeleteDC(Handle dc) {
    std::lock_guard lock(state_->lock);
    auto found = state_->dcs.find(dc);
    if (found == state_->dcs.end() || found->second.window != 0) return 0;
    state_->dcs.erase(found);
    return 1;
}

// Copies every recorded op of the source, shifted by the destination point minus the source point,
// and ignores width, height and raster operation. Example: drawing at x 10, y 5 from source 0, 0
// moves each rect 10 right and 5 down.
Bool SimDesktop::BitBlt(Handle dest, int x, int y, int, int, Handle source, int x_source, int y_source, Dword) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    auto* from = canvas(s, source);
    auto* to = canvas(s, dest);
    if (from == nullptr || to == nullptr) return 0;
    const int dx = x - x_source, dy = y - y_source;
    // The source is copied first, so source and destination may be the same list.
    std::vector<DrawOp> copied = *from;
    for (DrawOp& op : copied) {
        op.rect.left += dx;
        op.rect.right += dx;
        op.rect.top += dy;
        op.rect.bottom += dy;
    }
    // A copy of a whole image replaces what the window showed.
    *to = std::move(copied);
    return 1;
}

// Only NULL_PEN is known; any other request gives 0.
Handle SimDesktop::GetStockObject(int object) {
    std::lock_guard lock(state_->lock);
    return object == win::NULL_PEN ? state_->stock_null_pen : 0;
}

Handle SimDesktop::CreateSolidBrush(ColorRef color) {
    std::lock_guard lock(state_->lock);
    const Handle h = state_->new_handle();
    GdiObject brush;
    brush.kind = GdiObject::Kind::brush;
    brush.color = color;
    state_->objects[h] = brush;
    return h;
}

// Records a rounded rectangle in the DC's current brush color, with the corner ellipse size.
Bool SimDesktop::RoundRect(Handle dc, int left, int top, int right, int bottom, int width, int height) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    auto* ops = canvas(s, dc);
    if (ops == nullptr) return 0;
    DrawOp op;
    op.kind = DrawOp::Kind::round_rect;
    op.rect = RECT{left, top, right, bottom};
    op.color = s.objects[s.dcs[dc].brush].color;
    op.corner_w = width;
    op.corner_h = height;
    ops->push_back(op);
    return 1;
}

// Only the height, weight and face name are kept.
Handle SimDesktop::CreateFontW(int height, int, int, int, int weight, Dword, Dword, Dword, Dword, Dword, Dword, Dword,
                               Dword, const char16_t* face_name) {
    std::lock_guard lock(state_->lock);
    const Handle h = state_->new_handle();
    GdiObject font;
    font.kind = GdiObject::Kind::font;
    font.font_height = height;
    font.font_weight = weight;
    font.font_face = narrow(face_name);
    state_->objects[h] = font;
    return h;
}

// Returns the previous color, or CLR_INVALID for an unknown DC.
ColorRef SimDesktop::SetTextColor(Handle dc, ColorRef color) {
    std::lock_guard lock(state_->lock);
    auto found = state_->dcs.find(dc);
    if (found == state_->dcs.end()) return 0xFFFFFFFF;  // CLR_INVALID
    const ColorRef previous = found->second.text_color;
    found->second.text_color = color;
    return previous;
}

// Returns the previous mode, or 0 for an unknown DC.
int SimDesktop::SetBkMode(Handle dc, int mode) {
    std::lock_guard lock(state_->lock);
    auto found = state_->dcs.find(dc);
    if (found == state_->dcs.end()) return 0;
    const int previous = found->second.bk_mode;
    found->second.bk_mode = mode;
    return previous;
}

// length counts UTF-16 units and needs no terminator. The text is narrowed and recorded at (x, y)
// with the DC's text color, the selected font's height, weight and face, and whether the
// background mode is TRANSPARENT.
Bool SimDesktop::TextOutW(Handle dc, int x, int y, const char16_t* text, int length) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    auto* ops = canvas(s, dc);
    if (ops == nullptr || text == nullptr || length < 0) return 0;
    const SimDc& d = s.dcs.at(dc);
    const GdiObject& font = s.objects.at(d.font);
    DrawOp op;
    op.kind = DrawOp::Kind::text;
    op.rect = RECT{x, y, x, y};
    op.color = d.text_color;
    op.text = narrow(std::u16string(text, static_cast<std::size_t>(length)));
    op.font_height = font.font_height;
    op.font_weight = font.font_weight;
    op.font_face = font.font_face;
    op.transparent = d.bk_mode == win::TRANSPARENT;
    ops->push_back(op);
    return 1;
}

}  // namespace tavrel::desktop::sim
