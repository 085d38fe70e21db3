#pragma once

// The platform operations of the Windows adapter, one method per Win32 function and
// shaped after it, so that the real binding stays a thin pass-through and every
// decision lives in portable code that also runs against the simulated desktop.
//
// Handles and message parameters are pointer-sized integers; text is UTF-16
// (char16_t, which is wchar_t's layout on Windows). The structures below are laid out
// exactly as the 64-bit Windows headers declare them (the Windows build checks every
// size and offset), so that hook and window procedures can read the platform's own
// memory through them. Callbacks are plain function pointers with the platform's
// argument list: on x86-64 there is a single calling convention, so the binding hands
// them to Windows unchanged.
//
// Nothing here includes <windows.h>. The constants in `win` carry the platform's own
// names, which <windows.h> defines as macros: a file that needs both includes this
// header first and then uses the macros.

#include <cstddef>
#include <cstdint>

namespace tavrel::desktop {

using Handle = std::uintptr_t;   // HWND, HHOOK, HMONITOR, HDC, HGDIOBJ, HANDLE, HINSTANCE…
using WParam = std::uintptr_t;   // WPARAM
using LParam = std::intptr_t;    // LPARAM
using LResult = std::intptr_t;   // LRESULT
using Bool = std::int32_t;       // BOOL: 0 is false, anything else true
using Dword = std::uint32_t;     // DWORD, UINT
using ColorRef = std::uint32_t;  // COLORREF: r + 256 g + 65536 b

// Platform structures, under the short names the adapter uses for them.

struct POINT {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct RECT {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// KBDLLHOOKSTRUCT
struct KBD {
    Dword vk = 0;
    Dword scan = 0;
    Dword flags = 0;
    Dword time = 0;
    std::uintptr_t extra = 0;
};

// MSLLHOOKSTRUCT
struct MOUSE {
    POINT pt;
    Dword data = 0;  // the mouse-data word: wheel delta or X button in the high 16 bits
    Dword flags = 0;
    Dword time = 0;
    std::uintptr_t extra = 0;
};

// MOUSEINPUT
struct MI {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    Dword mouseData = 0;
    Dword dwFlags = 0;
    Dword time = 0;
    std::uintptr_t extra = 0;
};

// KEYBDINPUT
struct KI {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    Dword flags = 0;
    Dword time = 0;
    std::uintptr_t extra = 0;
};

// INPUT. The union declares only the mouse and keyboard members; the mouse member is
// the largest, so the size is still the platform's, and that size is what SendInput
// is given.
struct INPUT {
    Dword type = 0;  // INPUT_MOUSE 0, INPUT_KEYBOARD 1
    union UNION {
        MI mi;
        KI ki;
    } u{};
};

// MONITORINFOEXW
struct INFO {
    Dword size = sizeof(INFO);
    RECT monitor;
    RECT work;
    Dword flags = 0;
    char16_t device[32] = {};
};

// MSG
struct MSG {
    Handle hwnd = 0;
    Dword message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    Dword time = 0;
    POINT pt;
    Dword lPrivate = 0;
};

using WndProc = LResult (*)(Handle hwnd, Dword message, WParam wparam, LParam lparam);
using HookProc = LResult (*)(int code, WParam wparam, LParam lparam);
using MonitorEnumProc = Bool (*)(Handle monitor, Handle dc, RECT* rect, LParam data);
using WndEnumProc = Bool (*)(Handle hwnd, LParam data);

// WNDCLASSW
struct CLASS {
    Dword style = 0;
    WndProc proc = nullptr;
    std::int32_t cls_extra = 0;
    std::int32_t wnd_extra = 0;
    Handle instance = 0;
    Handle icon = 0;
    Handle cursor = 0;
    Handle background = 0;
    const char16_t* menu_name = nullptr;
    const char16_t* class_name = nullptr;
};

// Values of the platform that portable code needs by name.
namespace win {
inline constexpr Dword ERROR_ALREADY_EXISTS = 183;
inline constexpr Dword PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr Dword FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr Dword FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
inline constexpr Dword MONITORINFOF_PRIMARY = 1;
inline constexpr Handle DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 = static_cast<Handle>(-4);
inline constexpr Dword INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr Dword FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr Dword FILE_ATTRIBUTE_DEVICE = 0x40;

inline constexpr int WH_KEYBOARD_LL = 13;
inline constexpr int WH_MOUSE_LL = 14;
inline constexpr Dword LLKHF_INJECTED = 0x10;
inline constexpr Dword LLKHF_UP = 0x80;
inline constexpr Dword LLMHF_INJECTED = 0x01;
inline constexpr Dword GA_ROOT = 2;

inline constexpr Dword INPUT_MOUSE = 0;
inline constexpr Dword INPUT_KEYBOARD = 1;
inline constexpr Dword KEYEVENTF_EXTENDEDKEY = 1;
inline constexpr Dword KEYEVENTF_KEYUP = 2;
inline constexpr Dword KEYEVENTF_UNICODE = 4;
inline constexpr Dword MOUSEEVENTF_LEFTDOWN = 2;
inline constexpr Dword MOUSEEVENTF_LEFTUP = 4;
inline constexpr Dword MOUSEEVENTF_RIGHTDOWN = 8;
inline constexpr Dword MOUSEEVENTF_RIGHTUP = 16;
inline constexpr Dword MOUSEEVENTF_MIDDLEDOWN = 32;
inline constexpr Dword MOUSEEVENTF_MIDDLEUP = 64;
inline constexpr Dword MOUSEEVENTF_WHEEL = 2048;

inline constexpr Dword WM_DESTROY = 2;
inline constexpr Dword WM_PAINT = 15;
inline constexpr Dword WM_CLOSE = 16;
inline constexpr Dword WM_QUIT = 18;
inline constexpr Dword WM_ERASEBKGND = 20;
inline constexpr Dword WM_SETCURSOR = 32;
inline constexpr Dword WM_MOUSEACTIVATE = 33;
inline constexpr Dword WM_NCHITTEST = 132;
inline constexpr Dword WM_GETTEXT = 13;
inline constexpr Dword WM_SETTEXT = 12;
inline constexpr Dword WM_KEYDOWN = 256;
inline constexpr Dword WM_KEYUP = 257;
inline constexpr Dword WM_CHAR = 258;
inline constexpr Dword WM_SYSKEYDOWN = 260;
inline constexpr Dword WM_SYSKEYUP = 261;
inline constexpr Dword WM_TIMER = 275;
inline constexpr Dword WM_MOUSEMOVE = 512;
inline constexpr Dword WM_LBUTTONDOWN = 513;
inline constexpr Dword WM_LBUTTONUP = 514;
inline constexpr Dword WM_RBUTTONDOWN = 516;
inline constexpr Dword WM_RBUTTONUP = 517;
inline constexpr Dword WM_MBUTTONDOWN = 519;
inline constexpr Dword WM_MBUTTONUP = 520;
inline constexpr Dword WM_MOUSEWHEEL = 522;
inline constexpr Dword WM_XBUTTONDOWN = 523;
inline constexpr Dword WM_XBUTTONUP = 524;
inline constexpr Dword WM_MOUSEHWHEEL = 526;
inline constexpr Dword WM_APP = 0x8000;

inline constexpr LResult HTTRANSPARENT = -1;
inline constexpr LResult HTCLIENT = 1;
inline constexpr LResult MA_NOACTIVATE = 3;

inline constexpr Dword WS_POPUP = 0x80000000;
inline constexpr Dword WS_VISIBLE = 0x10000000;
inline constexpr Dword WS_CHILD = 0x40000000;
inline constexpr Dword WS_EX_TOPMOST = 0x00000008;
inline constexpr Dword WS_EX_TRANSPARENT = 0x00000020;
inline constexpr Dword WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr Dword WS_EX_LAYERED = 0x00080000;
inline constexpr Dword WS_EX_NOACTIVATE = 0x08000000;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_RESTORE = 9;
inline constexpr Handle HWND_TOPMOST = static_cast<Handle>(-1);
inline constexpr Dword SWP_NOSIZE = 0x0001;
inline constexpr Dword SWP_NOMOVE = 0x0002;
inline constexpr Dword SWP_NOACTIVATE = 0x0010;
inline constexpr Dword SWP_SHOWWINDOW = 0x0040;
inline constexpr Dword SWP_HIDEWINDOW = 0x0080;
inline constexpr Dword LWA_COLORKEY = 1;
inline constexpr Dword SMTO_ABORTIFHUNG = 2;

inline constexpr Dword SRCCOPY = 0x00CC0020;
inline constexpr int NULL_PEN = 8;
inline constexpr int TRANSPARENT = 1;
inline constexpr Dword DEFAULT_CHARSET = 1;
inline constexpr Dword CLEARTYPE_QUALITY = 5;
inline constexpr std::uintptr_t IDC_ARROW = 32512;
}  // namespace win

class Win32Api {
public:
    virtual ~Win32Api() = default;

    // kernel32: process, thread, errors, files
    virtual Dword GetCurrentProcessId() = 0;
    virtual Dword GetCurrentThreadId() = 0;
    virtual Dword GetLastError() = 0;
    virtual Dword FormatMessageW(Dword flags, const void* source, Dword message_id, Dword language_id, char16_t* buffer,
                                 Dword size, void* arguments) = 0;
    virtual Handle OpenProcess(Dword desired_access, Bool inherit_handle, Dword process_id) = 0;
    virtual Bool QueryFullProcessImageNameW(Handle process, Dword flags, char16_t* exe_name, Dword* size) = 0;
    virtual Bool CloseHandle(Handle object) = 0;
    virtual Handle CreateMutexW(const void* attributes, Bool initial_owner, const char16_t* name) = 0;
    virtual Handle GetModuleHandleW(const char16_t* module_name) = 0;
    virtual Dword GetFileAttributesW(const char16_t* file_name) = 0;
    // GetProcAddress(GetModuleHandleW(library) or LoadLibraryW(library), function) != null:
    // whether this system offers a function at all (newer functions are looked up).
    virtual bool HasProcedure(const char16_t* library, const char* function) = 0;

    // user32 / shell32: process-wide settings
    virtual Bool SetProcessDpiAwarenessContext(Handle context) = 0;
    virtual Bool SetProcessDPIAware() = 0;
    virtual std::int32_t SetCurrentProcessExplicitAppUserModelID(const char16_t* app_id) = 0;  // HRESULT

    // user32: windows
    virtual Handle GetForegroundWindow() = 0;
    virtual Bool SetForegroundWindow(Handle hwnd) = 0;
    virtual Dword GetWindowThreadProcessId(Handle hwnd, Dword* process_id) = 0;
    virtual int GetWindowTextLengthW(Handle hwnd) = 0;
    virtual int GetWindowTextW(Handle hwnd, char16_t* buffer, int max_count) = 0;
    virtual Bool GetWindowRect(Handle hwnd, RECT* rect) = 0;
    virtual int GetClassNameW(Handle hwnd, char16_t* buffer, int max_count) = 0;
    virtual Bool IsZoomed(Handle hwnd) = 0;
    virtual Bool IsIconic(Handle hwnd) = 0;
    virtual Bool IsWindow(Handle hwnd) = 0;
    virtual Bool IsWindowVisible(Handle hwnd) = 0;
    virtual Bool EnumWindows(WndEnumProc callback, LParam data) = 0;
    virtual Handle WindowFromPoint(POINT point) = 0;
    virtual Handle GetAncestor(Handle hwnd, Dword flags) = 0;
    virtual Bool ShowWindow(Handle hwnd, int command) = 0;
    virtual Bool MoveWindow(Handle hwnd, int x, int y, int width, int height, Bool repaint) = 0;
    virtual Bool SetWindowPos(Handle hwnd, Handle insert_after, int x, int y, int cx, int cy, Dword flags) = 0;
    virtual Handle GetDlgItem(Handle dialog, int id) = 0;
    virtual Handle FindWindowExW(Handle parent, Handle child_after, const char16_t* class_name,
                                 const char16_t* window_name) = 0;
    virtual LResult SendMessageTimeoutW(Handle hwnd, Dword message, WParam wparam, LParam lparam, Dword flags,
                                        Dword timeout_ms, std::uintptr_t* result) = 0;

    // user32: monitors
    virtual Bool EnumDisplayMonitors(Handle dc, const RECT* clip, MonitorEnumProc callback, LParam data) = 0;
    virtual Bool GetMonitorInfoW(Handle monitor, INFO* info) = 0;

    // user32: hooks, keyboard and cursor
    virtual Handle SetWindowsHookExW(int id_hook, HookProc procedure, Handle module, Dword thread_id) = 0;
    virtual LResult CallNextHookEx(Handle hook, int code, WParam wparam, LParam lparam) = 0;
    virtual Bool UnhookWindowsHookEx(Handle hook) = 0;
    virtual std::int16_t GetAsyncKeyState(int vk) = 0;
    virtual std::int16_t GetKeyState(int vk) = 0;
    virtual Handle GetKeyboardLayout(Dword thread_id) = 0;
    virtual int ToUnicodeEx(Dword vk, Dword scan, const std::uint8_t* key_state, char16_t* buffer, int buffer_size,
                            Dword flags, Handle layout) = 0;
    virtual Bool GetCursorPos(POINT* point) = 0;
    virtual Bool SetCursorPos(int x, int y) = 0;
    virtual Dword SendInput(Dword count, INPUT* inputs, int size) = 0;

    // user32: message loops and messages
    virtual Bool GetMessageW(MSG* msg, Handle hwnd, Dword filter_min, Dword filter_max) = 0;
    virtual Bool TranslateMessage(const MSG* msg) = 0;
    virtual LResult DispatchMessageW(const MSG* msg) = 0;
    virtual Bool PostThreadMessageW(Dword thread_id, Dword message, WParam wparam, LParam lparam) = 0;
    virtual Bool PostMessageW(Handle hwnd, Dword message, WParam wparam, LParam lparam) = 0;
    virtual void PostQuitMessage(int exit_code) = 0;
    virtual LResult DefWindowProcW(Handle hwnd, Dword message, WParam wparam, LParam lparam) = 0;

    // user32: own windows
    virtual std::uint16_t RegisterClassW(const CLASS* window_class) = 0;  // ATOM
    virtual Bool UnregisterClassW(const char16_t* class_name, Handle instance) = 0;
    virtual Handle CreateWindowExW(Dword ex_style, const char16_t* class_name, const char16_t* window_name, Dword style,
                                   int x, int y, int width, int height, Handle parent, Handle menu, Handle instance,
                                   void* param) = 0;
    virtual Bool DestroyWindow(Handle hwnd) = 0;
    virtual Bool SetLayeredWindowAttributes(Handle hwnd, ColorRef key, std::uint8_t alpha, Dword flags) = 0;
    virtual std::uintptr_t SetTimer(Handle hwnd, std::uintptr_t id, Dword elapse_ms, void* timer_proc) = 0;
    virtual Bool KillTimer(Handle hwnd, std::uintptr_t id) = 0;
    virtual Bool InvalidateRect(Handle hwnd, const RECT* rect, Bool erase) = 0;
    virtual Bool ValidateRect(Handle hwnd, const RECT* rect) = 0;
    virtual Handle LoadCursorW(Handle instance, const char16_t* cursor_name) = 0;  // name may be an integer resource
    virtual Handle SetCursor(Handle cursor) = 0;

    // user32 / gdi32: drawing
    virtual Handle GetDC(Handle hwnd) = 0;
    virtual int ReleaseDC(Handle hwnd, Handle dc) = 0;
    virtual int FillRect(Handle dc, const RECT* rect, Handle brush) = 0;
    virtual Handle CreateCompatibleDC(Handle dc) = 0;
    virtual Handle CreateCompatibleBitmap(Handle dc, int width, int height) = 0;
    virtual Handle SelectObject(Handle dc, Handle object) = 0;
    virtual Bool DeleteObject(Handle object) = 0;
    virtual Bool DeleteDC(Handle dc) = 0;
    virtual Bool BitBlt(Handle dest, int x, int y, int width, int height, Handle source, int x_source, int y_source,
                        Dword rop) = 0;
    virtual Handle GetStockObject(int object) = 0;
    virtual Handle CreateSolidBrush(ColorRef color) = 0;
    virtual Bool RoundRect(Handle dc, int left, int top, int right, int bottom, int width, int height) = 0;
    virtual Handle CreateFontW(int height, int width, int escapement, int orientation, int weight, Dword italic,
                               Dword underline, Dword strike_out, Dword char_set, Dword out_precision,
                               Dword clip_precision, Dword quality, Dword pitch_and_family,
                               const char16_t* face_name) = 0;
    virtual ColorRef SetTextColor(Handle dc, ColorRef color) = 0;
    virtual int SetBkMode(Handle dc, int mode) = 0;
    virtual Bool TextOutW(Handle dc, int x, int y, const char16_t* text, int length) = 0;
};

// Every adapter object takes the platform it acts on; hook and window procedures,
// which the platform calls without context, reach their object through a static of
// their own class.

}  // namespace tavrel::desktop
