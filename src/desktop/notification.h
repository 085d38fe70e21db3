#pragma once

// The floating approval window: shown in the bottom-right corner of the screen where a
// run acts, always on top, never activated, so the application being driven keeps the
// keyboard. Its two buttons hand the user's decision to `decide`; closing it while it
// shows an approval refuses that approval.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "desktop/drawing.h"
#include "desktop/win32_api.h"
#include "desktop/window_thread.h"

namespace tavrel::desktop {

inline constexpr std::string_view APPROVAL_UNAVAILABLE = "Notification indisponible : ";
inline constexpr std::string_view APPROVAL_TITLE = "Tavrel — autorisation";
inline constexpr Dword APPROVAL_EX_STYLE = win::WS_EX_NOACTIVATE | win::WS_EX_TOOLWINDOW | win::WS_EX_TOPMOST;

class ApprovalNotification {
public:
    // Receives {token, allowed} on the window thread; its answer is not used.
    using Decide = std::function<void(const json::Object& decision)>;

    // Creates the window (hidden) on its own thread; throws Refusal starting with
    // "Notification indisponible : " when it cannot within 4 s.
    ApprovalNotification(Win32Api& api, Decide decide);
    ~ApprovalNotification();
    ApprovalNotification(const ApprovalNotification&) = delete;
    ApprovalNotification& operator=(const ApprovalNotification&) = delete;

    // Shows `payload` (an approval request) on the monitor `screen`. Returns at once;
    // the last request posted before the window thread reads it wins.
    void show(const json::Object& payload, const Area& screen);
    // Hides the window; decides nothing.
    void hide();
    // Closes the window, refusing the approval it shows, and waits up to 3 s for its
    // thread.
    void close();

    // For the controller and tests.
    Handle hwnd() const;
    bool visible() const;
    int width() const;
    int height() const;
    int offset() const;
    std::optional<std::string> error() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<WindowThread> thread_;
};

}  // namespace tavrel::desktop
