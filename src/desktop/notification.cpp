/*
 * Runs the approval notification on a window thread of its own. show and hide store a request
 * under the state's lock and post an update message. The window thread's handler then applies the
 * latest request, lays out and paints the scene, and turns button clicks into decisions. The state
 * is shared between the caller's thread and the window thread through a shared pointer: command is
 * guarded by lock_, while payload belongs to the window thread alone. A click or a close hides the
 * window before calling decide, so the visible checks keep a second click or a close from deciding
 * the same approval again.
 */
#include "desktop/notification.h"

#include <atomic>
#include <string>

#include "desktop/context.h"
#include "desktop/notification_layout.h"

namespace tavrel::desktop {

struct ApprovalNotification::State final : WindowState {
    // Both sizes start at the full approval size until the first request sets them from its
    // rectangle.
    State(Win32Api& api, Decide decide) : WindowState(api), decide(std::move(decide)) {
        width = APPROVAL_WIDTH;
        height = APPROVAL_HEIGHT;
    }

    struct Request {
        Area rect;
        json::Object payload;
    };

    LResult handle(Handle hwnd, Dword message, WParam wparam, LParam lparam) override;
    void update(Handle hwnd);
    void click(Handle hwnd, LParam lparam);
    void refuse_shown();

    Decide decide;
    std::optional<Request> command;  // under lock_
    json::Object payload;            // window thread only
    // The first body line shown. It is atomic because offset() reads it from the caller's thread
    // while the wheel and paint handlers write it on the window thread.
    std::atomic<int> offset{0};

    // Returns a copy and leaves the stored request in place, so every update message reapplies the
    // latest request posted by show, or hides the window when hide cleared it.
    std::optional<Request> take_command() {
        std::lock_guard guard(lock_);
        return command;
    }
    void set_command(std::optional<Request> request) {
        std::lock_guard guard(lock_);
        command = std::move(request);
    }
};

namespace {

std::u16string class_name(Win32Api& api) {
    // Several notifications may live in one process (one per open workspace, and tests):
    // each registers a class of its own.
    static std::atomic<unsigned> serial{0};
    // The process id plus a process-wide counter: two notifications in a process with id 4242 get
    // TavrelApproval4242_1 and TavrelApproval4242_2.
    return widen("TavrelApproval" + std::to_string(api.GetCurrentProcessId()) + "_" + std::to_string(++serial));
}

// The answer handed to decide carries only the request's token text and the user's choice, none of
// the rest of the payload.
json::Object decision(const json::Object& payload, bool allowed) {
    return json::Object{{"token", json::text(payload, "token")}, {"allowed", allowed}};
}

}  // namespace

LResult ApprovalNotification::State::handle(Handle hwnd, Dword message, WParam wparam, LParam lparam) {
    switch (message) {
        case UPDATE_MESSAGE: update(hwnd); return 0;
        // The whole window counts as client area, so a press anywhere reaches WM_LBUTTONUP instead
        // of being taken as a frame or caption hit.
        case win::WM_NCHITTEST: return win::HTCLIENT;
        case win::WM_SETCURSOR:
            api.SetCursor(api.LoadCursorW(0, reinterpret_cast<const char16_t*>(win::IDC_ARROW)));
            return 1;
        case win::WM_MOUSEWHEEL:
            // The wheel step is not bounded here; the next paint clamps offset against the body's
            // real line count.
            offset = scroll_offset(offset, wparam);
            api.InvalidateRect(hwnd, nullptr, 0);
            return 0;
        case win::WM_LBUTTONUP:
            // While hidden, clicks, paints and timer ticks fall through to DefWindowProcW.
            if (!visible) break;
            click(hwnd, lparam);
            return 0;
        // A click must not activate the window, so the focus stays with the application that owns
        // it.
        case win::WM_MOUSEACTIVATE: return win::MA_NOACTIVATE;
        // Returning 1 reports the background as erased; the scene fills the whole window with its
        // own background.
        case win::WM_ERASEBKGND: return 1;
        case win::WM_PAINT: {
            if (!visible) break;
            // approval_scene clamps the offset through an int reference, so a local copy is
            // clamped and stored back. Later wheel steps then start from a line that can actually
            // be shown.
            int shown_offset = offset;
            const Scene scene = approval_scene(payload, width, height, shown_offset);
            offset = shown_offset;
            paint_scene(api, hwnd, width, height, scene);
            return 0;
        }
        case win::WM_TIMER:
            if (!visible) break;
            // Each timer tick repaints the shown window.
            api.InvalidateRect(hwnd, nullptr, 0);
            return 0;
        case win::WM_CLOSE:
            // Closing while an approval shows refuses it before the window is destroyed;
            // WM_DESTROY then ends the thread's message loop.
            refuse_shown();
            api.DestroyWindow(hwnd);
            return 0;
        case win::WM_DESTROY: api.PostQuitMessage(0); return 0;
        default: break;
    }
    return api.DefWindowProcW(hwnd, message, wparam, lparam);
}

void ApprovalNotification::State::update(Handle hwnd) {
    // No pending request means hide was the last call, so the window hides without deciding
    // anything.
    std::optional<Request> request = take_command();
    if (!request) {
        api.ShowWindow(hwnd, win::SW_HIDE);
        visible = false;
        return;
    }
    payload = std::move(request->payload);
    // A new request always starts its body at the top line.
    offset = 0;
    // The size follows the rectangle from approval_rect, which is smaller than 460 × 300 on a
    // small screen. approval_scene and approval_button both work from these values.
    width = request->rect.width();
    height = request->rect.height();
    // HWND_TOPMOST with SWP_NOACTIVATE shows the window above the others without taking the focus.
    api.SetWindowPos(hwnd, win::HWND_TOPMOST, request->rect.left, request->rect.top, request->rect.width(),
                     request->rect.height(), win::SWP_SHOWWINDOW | win::SWP_NOACTIVATE);
    visible = true;
    api.InvalidateRect(hwnd, nullptr, 0);
}

void ApprovalNotification::State::click(Handle hwnd, LParam lparam) {
    const std::optional<bool> allowed = approval_button(lparam, width, height);
    // A release outside both buttons gives nothing and leaves the approval shown.
    if (!allowed) return;
    // Hidden first: a second click cannot decide the same approval again.
    set_command(std::nullopt);
    visible = false;
    api.ShowWindow(hwnd, win::SW_HIDE);
    // decide runs on this window thread, after the window is already hidden.
    decide(decision(payload, *allowed));
}

void ApprovalNotification::State::refuse_shown() {
    // Only a shown approval is refused; a hidden window, or one already decided by a click,
    // decides nothing.
    if (!visible) return;
    visible = false;
    decide(decision(payload, false));
}

ApprovalNotification::ApprovalNotification(Win32Api& api, Decide decide)
    : state_(std::make_shared<State>(api, std::move(decide))) {
    WindowSetup setup{class_name(api), APPROVAL_EX_STYLE, widen(APPROVAL_TITLE), false};
    // The window thread gets the shared state, so the accessors below read the same fields its
    // handler writes.
    thread_ = std::make_unique<WindowThread>(state_, std::move(setup), APPROVAL_UNAVAILABLE);
}

ApprovalNotification::~ApprovalNotification() {
    close();
}

void ApprovalNotification::show(const json::Object& payload, const Area& screen) {
    // A copy on the default heap: the request may come from an arena that goes away.
    state_->set_command(State::Request{approval_rect(screen), json::Object(payload, {})});
    // If show runs twice before the window thread reads the request, only the later request is
    // shown.
    thread_->post_update();
}

void ApprovalNotification::hide() {
    // A cleared request makes the next update hide the window without calling decide.
    state_->set_command(std::nullopt);
    thread_->post_update();
}

void ApprovalNotification::close() {
    if (thread_) thread_->close();
}

Handle ApprovalNotification::hwnd() const {
    return state_->hwnd;
}
bool ApprovalNotification::visible() const {
    return state_->visible;
}
int ApprovalNotification::width() const {
    return state_->width;
}
int ApprovalNotification::height() const {
    return state_->height;
}
int ApprovalNotification::offset() const {
    return state_->offset;
}
std::optional<std::string> ApprovalNotification::error() const {
    return state_->last_error();
}

}  // namespace tavrel::desktop
