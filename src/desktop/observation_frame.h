#pragma once

// The frame drawn around the screen being observed while a demonstration is prepared
// and recorded: coloured bands and a badge with the time elapsed and the gestures
// recorded. It never takes the focus and lets every click and wheel turn through to
// the windows beneath (layered, transparent to the mouse, black as the colour key).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "desktop/drawing.h"
#include "desktop/observation_layout.h"
#include "desktop/win32_api.h"
#include "desktop/window_thread.h"

namespace tavrel::desktop {

inline constexpr std::string_view OBSERVATION_UNAVAILABLE = "Le cadre d’observation ne peut pas démarrer : ";
inline constexpr std::string_view OBSERVATION_WINDOW_TITLE = "Tavrel observation";
inline constexpr Dword OBSERVATION_EX_STYLE =
    win::WS_EX_NOACTIVATE | win::WS_EX_LAYERED | win::WS_EX_TOOLWINDOW | win::WS_EX_TRANSPARENT | win::WS_EX_TOPMOST;

class ObservationFrame {
public:
    // Counters shown by the badge; only `actions` is read. Called on the window thread
    // at every redraw.
    using Stats = std::function<json::Object()>;

    // Creates the window (hidden) on its own thread; throws Refusal starting with
    // "Le cadre d’observation ne peut pas démarrer : " when it cannot within 4 s.
    explicit ObservationFrame(Win32Api& api, Stats stats = {});
    ~ObservationFrame();
    ObservationFrame(const ObservationFrame&) = delete;
    ObservationFrame& operator=(const ObservationFrame&) = delete;

    // Frames `rect` (a screen) with `title` and restarts the elapsed time.
    void show(const Area& rect, std::string_view title = OBSERVATION_DEFAULT_TITLE);
    void hide();
    // Closes the window and waits up to 3 s for its thread.
    void close();

    Handle hwnd() const;
    bool visible() const;
    std::string title() const;
    std::optional<std::string> error() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<WindowThread> thread_;
};

}  // namespace tavrel::desktop
