/*
 * Runs the observation frame on a window thread of its own. show and hide store a request under
 * the state's lock and post an update message. The handler applies the request by placing the
 * frame topmost without activating it. Every paint then redraws the bands and badge from the shown
 * title, the time since the latest show and the counters returned by stats. Paint and the caller's
 * title() accessor both read title and started, so these stay under lock_.
 */
#include "desktop/observation_frame.h"

#include "base/clock.h"
#include "desktop/context.h"

namespace tavrel::desktop {

struct ObservationFrame::State final : WindowState {
    State(Win32Api& api, Stats stats) : WindowState(api), stats(std::move(stats)) {}

    struct Request {
        Area rect;
        std::string title;
    };

    LResult handle(Handle hwnd, Dword message, WParam wparam, LParam lparam) override;
    void update(Handle hwnd);
    void paint(Handle hwnd);

    Stats stats;
    std::optional<Request> command;                // under lock_
    std::string title{OBSERVATION_DEFAULT_TITLE};  // under lock_
    double started = 0.0;                          // under lock_, monotonic seconds

    // Returns a copy and keeps the request, so a repeated update message reapplies the same one.
    std::optional<Request> take_command() {
        std::lock_guard guard(lock_);
        return command;
    }
    void set_command(std::optional<Request> request, bool restart) {
        std::lock_guard guard(lock_);
        command = std::move(request);
        // hide leaves the start time alone; each show sets it to now, so the badge counts from the
        // latest show.
        if (restart) started = clock().monotonic();
    }
    std::pair<std::string, double> shown() const {
        std::lock_guard guard(lock_);
        return {title, started};
    }
};

LResult ObservationFrame::State::handle(Handle hwnd, Dword message, WParam wparam, LParam lparam) {
    switch (message) {
        case UPDATE_MESSAGE: update(hwnd); return 0;
        // HTTRANSPARENT means the frame never takes mouse hits, so there is no click handling
        // here.
        case win::WM_NCHITTEST: return win::HTTRANSPARENT;
        case win::WM_MOUSEACTIVATE: return win::MA_NOACTIVATE;
        case win::WM_ERASEBKGND: return 1;
        case win::WM_PAINT:
            if (!visible) break;
            paint(hwnd);
            return 0;
        case win::WM_TIMER:
            // Timer ticks repaint the frame so the elapsed time keeps advancing while it is shown.
            if (!visible) break;
            api.InvalidateRect(hwnd, nullptr, 0);
            return 0;
        // Closing the frame decides nothing; WM_DESTROY then ends the thread's message loop.
        case win::WM_CLOSE: api.DestroyWindow(hwnd); return 0;
        case win::WM_DESTROY: api.PostQuitMessage(0); return 0;
        default: break;
    }
    return api.DefWindowProcW(hwnd, message, wparam, lparam);
}

void ObservationFrame::State::update(Handle hwnd) {
    std::optional<Request> request = take_command();
    if (!request) {
        api.ShowWindow(hwnd, win::SW_HIDE);
        visible = false;
        return;
    }
    {
        // The title is written under lock_ because title() reads it from the caller's thread.
        std::lock_guard guard(lock_);
        title = request->title;
    }
    width = request->rect.width();
    height = request->rect.height();
    api.SetWindowPos(hwnd, win::HWND_TOPMOST, request->rect.left, request->rect.top, request->rect.width(),
                     request->rect.height(), win::SWP_SHOWWINDOW | win::SWP_NOACTIVATE);
    visible = true;
    api.InvalidateRect(hwnd, nullptr, 0);
}

void ObservationFrame::State::paint(Handle hwnd) {
    const auto [shown_title, since] = shown();
    // stats runs here on the window thread at every paint; with no callback the badge shows 0
    // gestures.
    const json::Object counters = stats ? stats() : json::Object{};
    // The elapsed time is now minus the start of the latest show, read together with the title
    // under a single lock.
    const Scene scene = observation_scene(width, height, shown_title, clock().monotonic() - since, counters);
    paint_scene(api, hwnd, width, height, scene);
}

ObservationFrame::ObservationFrame(Win32Api& api, Stats stats)
    : state_(std::make_shared<State>(api, std::move(stats))) {
    // The class name depends only on the process id, so every frame in a process uses the same
    // class name.
    WindowSetup setup{widen("TavrelObserver" + std::to_string(api.GetCurrentProcessId())), OBSERVATION_EX_STYLE,
                      widen(OBSERVATION_WINDOW_TITLE), true};
    thread_ = std::make_unique<WindowThread>(state_, std::move(setup), OBSERVATION_UNAVAILABLE);
}

ObservationFrame::~ObservationFrame() {
    close();
}

void ObservationFrame::show(const Area& rect, std::string_view title) {
    // true restarts the elapsed time.
    state_->set_command(State::Request{rect, std::string(title)}, true);
    thread_->post_update();
}

void ObservationFrame::hide() {
    state_->set_command(std::nullopt, false);
    thread_->post_update();
}

void ObservationFrame::close() {
    if (thread_) thread_->close();
}

Handle ObservationFrame::hwnd() const {
    return state_->hwnd;
}
bool ObservationFrame::visible() const {
    return state_->visible;
}
std::string ObservationFrame::title() const {
    return state_->shown().first;
}
std::optional<std::string> ObservationFrame::error() const {
    return state_->last_error();
}

}  // namespace tavrel::desktop
