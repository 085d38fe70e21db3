#pragma once

// A simulated Windows desktop behind Win32Api, for tests on both builds. A test sets the
// scene (processes, top-level windows and their controls, monitors, cursor, physical key
// states, a keyboard layout), lets the adapter act, plays the physical user through the
// installed low-level hook procedures, and reads back what happened: the input injected
// with SendInput and its effect (text typed into the foreground window, clicks and wheel
// turns at the cursor), the foreground changes, and what our own windows drew.
//
// Rules it keeps, as Windows does:
// - z-order: topmost windows above the others; a shown or activated window comes first in
//   its band; EnumWindows and WindowFromPoint follow it (hidden and minimised windows are
//   never under a point; WS_EX_LAYERED | WS_EX_TRANSPARENT windows let points through, and
//   a window answering WM_NCHITTEST with HTTRANSPARENT too).
// - foreground: SetForegroundWindow succeeds unless the test refuses it; a click by the
//   user activates the window clicked unless it is WS_EX_NOACTIVATE or answers
//   WM_MOUSEACTIVATE with MA_NOACTIVATE; a destroyed or hidden foreground leaves none.
// - messages: each thread that calls GetMessageW has a queue; PostMessageW and
//   PostThreadMessageW queue; `send` and hook notifications run on the owning thread from
//   inside its GetMessageW, the caller waiting for the result (as SendMessage and
//   low-level hooks do); WM_TIMER is generated when a timer is due and the queue is empty;
//   WM_PAINT when the window has an invalid region.
// - handles of windows that no longer exist are not reused.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/win32_api.h"

namespace tavrel::desktop::sim {

struct WindowSpec {
    Dword pid = 0;  // from add_process; 0 means our own process
    std::string class_name;
    std::string title;
    RECT rect;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool topmost = false;
    Dword ex_style = 0;
    Handle parent = 0;    // a control of that window when set
    int control_id = 0;   // GetDlgItem id of a control
    bool typing = false;  // a control that receives what is typed into its top-level window
};

struct Monitor {
    RECT rect;
    bool primary = false;
    std::string device;    // "\\.\DISPLAY1"…
    bool readable = true;  // GetMonitorInfoW fails when false
};

// One SendInput packet as Windows received it, with the scene at that moment.
struct Injected {
    INPUT input;
    Handle foreground = 0;
    POINT cursor;
    double at = 0.0;  // seconds on the simulated clock, when one is attached (see `pace`)
};

struct Click {
    std::string button;  // "gauche", "droit", "milieu"
    POINT at;
    Handle window = 0;  // top-level window under the point when the button went down
    bool injected = false;
};

struct Wheel {
    std::int32_t delta = 0;
    POINT at;
    Handle window = 0;
};

struct DrawOp {
    enum class Kind { fill, round_rect, text };
    Kind kind = Kind::fill;
    RECT rect;           // fill and round_rect; for text, left/top is the origin
    ColorRef color = 0;  // brush colour, or the text colour
    std::string text;    // UTF-8
    int font_height = 0;
    int font_weight = 0;
    std::string font_face;
    bool transparent = false;  // text drawn with a transparent background
    int corner_w = 0, corner_h = 0;
};

// What a key produces on the simulated layout, by shift state. An empty text produces
// nothing; `dead` makes ToUnicodeEx answer -1 (with the text as the accent).
struct KeyMeaning {
    std::u16string plain;
    std::u16string shifted;
    std::u16string altgr;  // left Ctrl + right Alt, as Windows reports AltGr
    bool dead = false;
};

class SimDesktop final : public Win32Api {
public:
    // One monitor [0, 0, 1920, 1080], primary, "\\.\DISPLAY1"; the cursor at (960, 540);
    // a US-like layout (letters, digits, space, punctuation; Enter, Tab, Backspace and
    // Escape as control characters; Ctrl+letter as the control code); our own process
    // with the executable `own_exe`.
    explicit SimDesktop(std::string own_exe = "C:\\Program Files\\Tavrel\\Tavrel.exe");
    ~SimDesktop() override;

    // Scene ------------------------------------------------------------------------
    // A process; `queryable` false makes OpenProcess refuse it (an elevated process).
    Dword add_process(const std::string& exe, bool queryable = true);
    Dword own_pid() const;
    // A top-level window (or a control, with `parent`), placed first in its z-order band.
    // It does not become the foreground window.
    Handle add_window(const WindowSpec& spec);
    void destroy(Handle hwnd);
    void set_title(Handle hwnd, const std::string& title);
    void set_rect(Handle hwnd, RECT rect);
    void set_visible(Handle hwnd, bool visible);
    void set_minimized(Handle hwnd, bool minimized);
    void raise(Handle hwnd);           // first in its z-order band
    void set_foreground(Handle hwnd);  // the user activating a window: always granted
    Handle foreground() const;
    void set_monitors(std::vector<Monitor> monitors);
    void set_cursor(POINT point);
    POINT cursor() const;
    // Physical state of a key or button (GetAsyncKeyState), without notifying the hooks.
    void set_key_down(int vk, bool down);
    void set_toggled(int vk, bool on);  // GetKeyState's low bit (Caps Lock)
    void set_layout_key(Dword vk, KeyMeaning meaning);
    void add_file(const std::string& path);

    // Refusals the platform may make.
    void refuse_foreground(bool refuse);                 // SetForegroundWindow fails
    void refuse_moves(bool refuse);                      // MoveWindow fails
    void refuse_cursor(bool refuse);                     // SetCursorPos fails
    void refuse_input(bool refuse);                      // SendInput injects nothing
    void refuse_hooks(bool refuse);                      // SetWindowsHookExW fails (error 5)
    void set_hung(Handle hwnd, bool hung);               // SendMessageTimeoutW with SMTO_ABORTIFHUNG fails
    void remove_procedure(const std::string& function);  // HasProcedure answers false for it

    // Called after each injected packet has been applied, outside the desktop's lock: a
    // test can act in the middle of a step (raise a window, set a stop flag…).
    void on_input(std::function<void(const Injected&)> callback);
    // The clock of pauses, when a test runs the adapter with simulated time: `at` of each
    // injected packet is read from it.
    void pace(std::function<double()> now);

    // The physical user ---------------------------------------------------------------
    // Goes through the installed low-level hooks (on their threads, waiting for them),
    // then, unless a hook withheld it, reaches the foreground window. Returns whether the
    // application received it. The key's physical state follows the press or release.
    bool play_key(Dword vk, bool down, Dword scan = 0, Dword flags = 0);
    // A button, wheel or move message at a point (the cursor moves there first). A
    // delivered press activates the window under the point (see above) and records a
    // click at the release.
    bool play_mouse(Dword message, POINT at, Dword data = 0, Dword flags = 0);
    // Types the text as presses and releases of the layout's keys (letters, digits…).
    void play_text(const std::string& text);
    // SendMessage from another thread: runs on the window's thread when it has a message
    // loop, directly otherwise.
    LResult send(Handle hwnd, Dword message, WParam wparam, LParam lparam);

    // Read back ---------------------------------------------------------------------
    std::vector<Injected> injected() const;
    std::string typed(Handle hwnd) const;                 // UTF-8 of the characters that reached it
    std::vector<Dword> keys_received(Handle hwnd) const;  // virtual keys pressed into it
    std::vector<Click> clicks() const;
    std::vector<Wheel> wheels() const;
    std::vector<Handle> foreground_history() const;  // every change, in order
    std::vector<DrawOp> painted(Handle hwnd) const;  // the last image copied to the window
    std::size_t installed_hooks() const;
    std::string title(Handle hwnd) const;
    RECT rect(Handle hwnd) const;
    bool maximized(Handle hwnd) const;
    bool minimized(Handle hwnd) const;
    bool visible(Handle hwnd) const;
    std::vector<Handle> z_order() const;  // top-level windows, first on top
    int gdi_objects() const;              // GDI objects and DCs not yet deleted or released
    // Process-wide settings made, in order: "dpi -4", "dpi system", "app_id Tavrel.Desktop".
    std::vector<std::string> settings() const;

    // Win32Api -----------------------------------------------------------------------
    Dword GetCurrentProcessId() override;
    Dword GetCurrentThreadId() override;
    Dword GetLastError() override;
    Dword FormatMessageW(Dword flags, const void* source, Dword message_id, Dword language_id, char16_t* buffer,
                         Dword size, void* arguments) override;
    Handle OpenProcess(Dword desired_access, Bool inherit_handle, Dword process_id) override;
    Bool QueryFullProcessImageNameW(Handle process, Dword flags, char16_t* exe_name, Dword* size) override;
    Bool CloseHandle(Handle object) override;
    Handle CreateMutexW(const void* attributes, Bool initial_owner, const char16_t* name) override;
    Handle GetModuleHandleW(const char16_t* module_name) override;
    Dword GetFileAttributesW(const char16_t* file_name) override;
    bool HasProcedure(const char16_t* library, const char* function) override;
    Bool SetProcessDpiAwarenessContext(Handle context) override;
    Bool SetProcessDPIAware() override;
    std::int32_t SetCurrentProcessExplicitAppUserModelID(const char16_t* app_id) override;
    Handle GetForegroundWindow() override;
    Bool SetForegroundWindow(Handle hwnd) override;
    Dword GetWindowThreadProcessId(Handle hwnd, Dword* process_id) override;
    int GetWindowTextLengthW(Handle hwnd) override;
    int GetWindowTextW(Handle hwnd, char16_t* buffer, int max_count) override;
    Bool GetWindowRect(Handle hwnd, RECT* rect) override;
    int GetClassNameW(Handle hwnd, char16_t* buffer, int max_count) override;
    Bool IsZoomed(Handle hwnd) override;
    Bool IsIconic(Handle hwnd) override;
    Bool IsWindow(Handle hwnd) override;
    Bool IsWindowVisible(Handle hwnd) override;
    Bool EnumWindows(WndEnumProc callback, LParam data) override;
    Handle WindowFromPoint(POINT point) override;
    Handle GetAncestor(Handle hwnd, Dword flags) override;
    Bool ShowWindow(Handle hwnd, int command) override;
    Bool MoveWindow(Handle hwnd, int x, int y, int width, int height, Bool repaint) override;
    Bool SetWindowPos(Handle hwnd, Handle insert_after, int x, int y, int cx, int cy, Dword flags) override;
    Handle GetDlgItem(Handle dialog, int id) override;
    Handle FindWindowExW(Handle parent, Handle child_after, const char16_t* class_name,
                         const char16_t* window_name) override;
    LResult SendMessageTimeoutW(Handle hwnd, Dword message, WParam wparam, LParam lparam, Dword flags, Dword timeout_ms,
                                std::uintptr_t* result) override;
    Bool EnumDisplayMonitors(Handle dc, const RECT* clip, MonitorEnumProc callback, LParam data) override;
    Bool GetMonitorInfoW(Handle monitor, INFO* info) override;
    Handle SetWindowsHookExW(int id_hook, HookProc procedure, Handle module, Dword thread_id) override;
    LResult CallNextHookEx(Handle hook, int code, WParam wparam, LParam lparam) override;
    Bool UnhookWindowsHookEx(Handle hook) override;
    std::int16_t GetAsyncKeyState(int vk) override;
    std::int16_t GetKeyState(int vk) override;
    Handle GetKeyboardLayout(Dword thread_id) override;
    int ToUnicodeEx(Dword vk, Dword scan, const std::uint8_t* key_state, char16_t* buffer, int buffer_size, Dword flags,
                    Handle layout) override;
    Bool GetCursorPos(POINT* point) override;
    Bool SetCursorPos(int x, int y) override;
    Dword SendInput(Dword count, INPUT* inputs, int size) override;
    Bool GetMessageW(MSG* msg, Handle hwnd, Dword filter_min, Dword filter_max) override;
    Bool TranslateMessage(const MSG* msg) override;
    LResult DispatchMessageW(const MSG* msg) override;
    Bool PostThreadMessageW(Dword thread_id, Dword message, WParam wparam, LParam lparam) override;
    Bool PostMessageW(Handle hwnd, Dword message, WParam wparam, LParam lparam) override;
    void PostQuitMessage(int exit_code) override;
    LResult DefWindowProcW(Handle hwnd, Dword message, WParam wparam, LParam lparam) override;
    std::uint16_t RegisterClassW(const CLASS* window_class) override;
    Bool UnregisterClassW(const char16_t* class_name, Handle instance) override;
    Handle CreateWindowExW(Dword ex_style, const char16_t* class_name, const char16_t* window_name, Dword style, int x,
                           int y, int width, int height, Handle parent, Handle menu, Handle instance,
                           void* param) override;
    Bool DestroyWindow(Handle hwnd) override;
    Bool SetLayeredWindowAttributes(Handle hwnd, ColorRef key, std::uint8_t alpha, Dword flags) override;
    std::uintptr_t SetTimer(Handle hwnd, std::uintptr_t id, Dword elapse_ms, void* timer_proc) override;
    Bool KillTimer(Handle hwnd, std::uintptr_t id) override;
    Bool InvalidateRect(Handle hwnd, const RECT* rect, Bool erase) override;
    Bool ValidateRect(Handle hwnd, const RECT* rect) override;
    Handle LoadCursorW(Handle instance, const char16_t* cursor_name) override;
    Handle SetCursor(Handle cursor) override;
    Handle GetDC(Handle hwnd) override;
    int ReleaseDC(Handle hwnd, Handle dc) override;
    int FillRect(Handle dc, const RECT* rect, Handle brush) override;
    Handle CreateCompatibleDC(Handle dc) override;
    Handle CreateCompatibleBitmap(Handle dc, int width, int height) override;
    Handle SelectObject(Handle dc, Handle object) override;
    Bool DeleteObject(Handle object) override;
    Bool DeleteDC(Handle dc) override;
    Bool BitBlt(Handle dest, int x, int y, int width, int height, Handle source, int x_source, int y_source,
                Dword rop) override;
    Handle GetStockObject(int object) override;
    Handle CreateSolidBrush(ColorRef color) override;
    Bool RoundRect(Handle dc, int left, int top, int right, int bottom, int width, int height) override;
    Handle CreateFontW(int height, int width, int escapement, int orientation, int weight, Dword italic,
                       Dword underline, Dword strike_out, Dword char_set, Dword out_precision, Dword clip_precision,
                       Dword quality, Dword pitch_and_family, const char16_t* face_name) override;
    ColorRef SetTextColor(Handle dc, ColorRef color) override;
    int SetBkMode(Handle dc, int mode) override;
    Bool TextOutW(Handle dc, int x, int y, const char16_t* text, int length) override;

    // The desktop's state; its definition is private to the simulation's sources.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavrel::desktop::sim
