#pragma once

// Describing windows, processes and screens, and the process-wide settings made once at
// start. Nothing is cached: every call asks the platform again, so these may be called
// from any thread at the same time.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "desktop/win32_api.h"

namespace tavrel::desktop {

inline constexpr std::string_view INSTANCE_MUTEX = "Local\\TavrelV1Interactive";
inline constexpr std::string_view APPLICATION_ID = "Tavrel.Desktop";
inline constexpr std::string_view ALREADY_OPEN = "Tavrel est déjà ouvert dans cette session Windows.";

// The window's descriptor {hwnd, pid, thread, class, maximized, title, exe, rect}; a
// null handle describes the foreground window. Never fails: what cannot be read is 0
// or empty, and the caller decides.
json::Object window_info(Win32Api& api, Handle hwnd = 0);

// The rectangles of all monitors, sorted.
json::Array monitors(Win32Api& api);

// One entry {rect, primary, name, index} per monitor whose information can be read,
// sorted by rectangle.
json::Array display_info(Win32Api& api);

// Holds the session's instance mutex for the life of the process.
class SingleInstance {
public:
    // Refuses with ALREADY_OPEN when another instance holds it; any other failure
    // carries the platform's text.
    explicit SingleInstance(Win32Api& api);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    // Releases the mutex once; later calls do nothing.
    void close();

private:
    Win32Api& api_;
    Handle mutex_ = 0;
};

// Per-monitor DPI awareness (version 2), or system awareness where that call does not
// exist. The result is not checked: Wine, for one, refuses the context value while
// already reporting per-monitor awareness.
void dpi_awareness(Win32Api& api);

// The explicit AppUserModelID of the process.
void application_identity(Win32Api& api);

// The platform's message for an error code, without its line break; a generic French
// text when the system has none.
std::string error_text(Win32Api& api, Dword code);

// UTF-8 of a platform text read with a length-bounded W function.
std::string narrow(std::u16string_view text);
std::u16string widen(std::string_view text);

// A descriptor's rectangle as RECT; zeros when absent or malformed.
RECT rect_of(const json::Value* rect);
json::Array rect_value(const RECT& rect);

}  // namespace tavrel::desktop
