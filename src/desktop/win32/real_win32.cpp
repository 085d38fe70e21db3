// The real Win32Api: a thin pass-through, each method calling the Windows function of
// the same name with its own prototype. The only conversions are between pointer-sized
// integers and handle types, and between char16_t and wchar_t (both UTF-16 here).

#include "desktop/win32/real_win32.h"

// The interface first: its constants carry the names that <windows.h> defines as macros.
#include "desktop/win32_api.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>

namespace tavrel::desktop {
namespace {

// The structures are read from and written to the platform's memory as they are.
static_assert(sizeof(tavrel::desktop::POINT) == sizeof(::POINT));
static_assert(sizeof(tavrel::desktop::RECT) == sizeof(::RECT));
static_assert(sizeof(KBD) == sizeof(::KBDLLHOOKSTRUCT));
static_assert(offsetof(KBD, flags) == offsetof(::KBDLLHOOKSTRUCT, flags));
static_assert(offsetof(KBD, extra) == offsetof(::KBDLLHOOKSTRUCT, dwExtraInfo));
static_assert(sizeof(MOUSE) == sizeof(::MSLLHOOKSTRUCT));
static_assert(offsetof(MOUSE, data) == offsetof(::MSLLHOOKSTRUCT, mouseData));
static_assert(offsetof(MOUSE, flags) == offsetof(::MSLLHOOKSTRUCT, flags));
static_assert(offsetof(MOUSE, extra) == offsetof(::MSLLHOOKSTRUCT, dwExtraInfo));
static_assert(sizeof(MI) == sizeof(::MOUSEINPUT));
static_assert(offsetof(MI, dwFlags) == offsetof(::MOUSEINPUT, dwFlags));
static_assert(offsetof(MI, extra) == offsetof(::MOUSEINPUT, dwExtraInfo));
static_assert(sizeof(KI) == sizeof(::KEYBDINPUT));
static_assert(offsetof(KI, scan) == offsetof(::KEYBDINPUT, wScan));
static_assert(offsetof(KI, extra) == offsetof(::KEYBDINPUT, dwExtraInfo));
static_assert(sizeof(tavrel::desktop::INPUT) == sizeof(::INPUT));
static_assert(offsetof(tavrel::desktop::INPUT, u) == offsetof(::INPUT, mi));
static_assert(sizeof(INFO) == sizeof(::MONITORINFOEXW));
// MONITORINFOEXW derives from MONITORINFO in C++: its name follows the base's fields.
static_assert(offsetof(INFO, flags) == offsetof(::MONITORINFO, dwFlags));
static_assert(offsetof(INFO, device) == sizeof(::MONITORINFO));
static_assert(sizeof(tavrel::desktop::MSG) == sizeof(::MSG));
static_assert(offsetof(tavrel::desktop::MSG, pt) == offsetof(::MSG, pt));
static_assert(sizeof(CLASS) == sizeof(::WNDCLASSW));
static_assert(offsetof(CLASS, class_name) == offsetof(::WNDCLASSW, lpszClassName));
static_assert(sizeof(Handle) == sizeof(HWND) && sizeof(WParam) == sizeof(WPARAM) && sizeof(LParam) == sizeof(LPARAM));
static_assert(sizeof(char16_t) == sizeof(wchar_t));

template <class T>
T as(Handle handle) {
    return reinterpret_cast<T>(handle);
}
template <class T>
Handle handle(T value) {
    return reinterpret_cast<Handle>(value);
}
const wchar_t* w(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
wchar_t* w(char16_t* text) {
    return reinterpret_cast<wchar_t*>(text);
}

// On x86-64 there is one calling convention, so the interface's callback types and the
// platform's are the same function at the machine level.
template <class Platform, class Ours>
Platform callback(Ours function) {
    return reinterpret_cast<Platform>(reinterpret_cast<void*>(function));
}

// Functions looked up at run time, each with its exact prototype: absent from older
// systems, or declared only in headers this file does not need.
using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetCurrentProcessExplicitAppUserModelIDFn = HRESULT(WINAPI*)(PCWSTR);

FARPROC procedure(const wchar_t* library, const char* name) {
    HMODULE module = ::GetModuleHandleW(library);
    if (module == nullptr) module = ::LoadLibraryW(library);
    return module == nullptr ? nullptr : ::GetProcAddress(module, name);
}

class RealWin32 final : public Win32Api {
public:
    Dword GetCurrentProcessId() override { return ::GetCurrentProcessId(); }
    Dword GetCurrentThreadId() override { return ::GetCurrentThreadId(); }
    Dword GetLastError() override { return ::GetLastError(); }
    Dword FormatMessageW(Dword flags, const void* source, Dword message_id, Dword language_id, char16_t* buffer,
                         Dword size, void* arguments) override {
        return ::FormatMessageW(flags, source, message_id, language_id, w(buffer), size,
                                static_cast<va_list*>(arguments));
    }
    Handle OpenProcess(Dword desired_access, Bool inherit_handle, Dword process_id) override {
        return handle(::OpenProcess(desired_access, inherit_handle, process_id));
    }
    Bool QueryFullProcessImageNameW(Handle process, Dword flags, char16_t* exe_name, Dword* size) override {
        DWORD length = *size;
        const BOOL ok = ::QueryFullProcessImageNameW(as<HANDLE>(process), flags, w(exe_name), &length);
        *size = length;
        return ok;
    }
    Bool CloseHandle(Handle object) override { return ::CloseHandle(as<HANDLE>(object)); }
    Handle CreateMutexW(const void* attributes, Bool initial_owner, const char16_t* name) override {
        return handle(
            ::CreateMutexW(static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(attributes)), initial_owner, w(name)));
    }
    Handle GetModuleHandleW(const char16_t* module_name) override { return handle(::GetModuleHandleW(w(module_name))); }
    Dword GetFileAttributesW(const char16_t* file_name) override { return ::GetFileAttributesW(w(file_name)); }
    bool HasProcedure(const char16_t* library, const char* function) override {
        return procedure(w(library), function) != nullptr;
    }

    Bool SetProcessDpiAwarenessContext(Handle context) override {
        auto function = reinterpret_cast<SetProcessDpiAwarenessContextFn>(
            reinterpret_cast<void*>(procedure(L"user32.dll", "SetProcessDpiAwarenessContext")));
        return function == nullptr ? FALSE : function(as<DPI_AWARENESS_CONTEXT>(context));
    }
    Bool SetProcessDPIAware() override { return ::SetProcessDPIAware(); }
    std::int32_t SetCurrentProcessExplicitAppUserModelID(const char16_t* app_id) override {
        auto function = reinterpret_cast<SetCurrentProcessExplicitAppUserModelIDFn>(
            reinterpret_cast<void*>(procedure(L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID")));
        return function == nullptr ? E_NOTIMPL : function(w(app_id));
    }

    Handle GetForegroundWindow() override { return handle(::GetForegroundWindow()); }
    Bool SetForegroundWindow(Handle hwnd) override { return ::SetForegroundWindow(as<HWND>(hwnd)); }
    Dword GetWindowThreadProcessId(Handle hwnd, Dword* process_id) override {
        DWORD pid = 0;
        const DWORD thread = ::GetWindowThreadProcessId(as<HWND>(hwnd), &pid);
        if (process_id != nullptr) *process_id = pid;
        return thread;
    }
    int GetWindowTextLengthW(Handle hwnd) override { return ::GetWindowTextLengthW(as<HWND>(hwnd)); }
    int GetWindowTextW(Handle hwnd, char16_t* buffer, int max_count) override {
        return ::GetWindowTextW(as<HWND>(hwnd), w(buffer), max_count);
    }
    Bool GetWindowRect(Handle hwnd, tavrel::desktop::RECT* rect) override {
        return ::GetWindowRect(as<HWND>(hwnd), reinterpret_cast<::RECT*>(rect));
    }
    int GetClassNameW(Handle hwnd, char16_t* buffer, int max_count) override {
        return ::GetClassNameW(as<HWND>(hwnd), w(buffer), max_count);
    }
    Bool IsZoomed(Handle hwnd) override { return ::IsZoomed(as<HWND>(hwnd)); }
    Bool IsIconic(Handle hwnd) override { return ::IsIconic(as<HWND>(hwnd)); }
    Bool IsWindow(Handle hwnd) override { return ::IsWindow(as<HWND>(hwnd)); }
    Bool IsWindowVisible(Handle hwnd) override { return ::IsWindowVisible(as<HWND>(hwnd)); }
    Bool EnumWindows(WndEnumProc callback_function, LParam data) override {
        return ::EnumWindows(callback<WNDENUMPROC>(callback_function), data);
    }
    Handle WindowFromPoint(tavrel::desktop::POINT point) override {
        return handle(::WindowFromPoint(::POINT{point.x, point.y}));
    }
    Handle GetAncestor(Handle hwnd, Dword flags) override { return handle(::GetAncestor(as<HWND>(hwnd), flags)); }
    Bool ShowWindow(Handle hwnd, int command) override { return ::ShowWindow(as<HWND>(hwnd), command); }
    Bool MoveWindow(Handle hwnd, int x, int y, int width, int height, Bool repaint) override {
        return ::MoveWindow(as<HWND>(hwnd), x, y, width, height, repaint);
    }
    Bool SetWindowPos(Handle hwnd, Handle insert_after, int x, int y, int cx, int cy, Dword flags) override {
        return ::SetWindowPos(as<HWND>(hwnd), as<HWND>(insert_after), x, y, cx, cy, flags);
    }
    Handle GetDlgItem(Handle dialog, int id) override { return handle(::GetDlgItem(as<HWND>(dialog), id)); }
    Handle FindWindowExW(Handle parent, Handle child_after, const char16_t* class_name,
                         const char16_t* window_name) override {
        return handle(::FindWindowExW(as<HWND>(parent), as<HWND>(child_after), w(class_name), w(window_name)));
    }
    LResult SendMessageTimeoutW(Handle hwnd, Dword message, WParam wparam, LParam lparam, Dword flags, Dword timeout_ms,
                                std::uintptr_t* result) override {
        DWORD_PTR answer = 0;
        const LRESULT sent = ::SendMessageTimeoutW(as<HWND>(hwnd), message, wparam, lparam, flags, timeout_ms, &answer);
        if (result != nullptr) *result = answer;
        return sent;
    }

    Bool EnumDisplayMonitors(Handle dc, const tavrel::desktop::RECT* clip, MonitorEnumProc callback_function,
                             LParam data) override {
        return ::EnumDisplayMonitors(as<HDC>(dc), reinterpret_cast<const ::RECT*>(clip),
                                     callback<MONITORENUMPROC>(callback_function), data);
    }
    Bool GetMonitorInfoW(Handle monitor, INFO* info) override {
        return ::GetMonitorInfoW(as<HMONITOR>(monitor), reinterpret_cast<::MONITORINFO*>(info));
    }

    Handle SetWindowsHookExW(int id_hook, HookProc procedure_function, Handle module, Dword thread_id) override {
        return handle(
            ::SetWindowsHookExW(id_hook, callback<HOOKPROC>(procedure_function), as<HINSTANCE>(module), thread_id));
    }
    LResult CallNextHookEx(Handle hook, int code, WParam wparam, LParam lparam) override {
        return ::CallNextHookEx(as<HHOOK>(hook), code, wparam, lparam);
    }
    Bool UnhookWindowsHookEx(Handle hook) override { return ::UnhookWindowsHookEx(as<HHOOK>(hook)); }
    std::int16_t GetAsyncKeyState(int vk) override { return ::GetAsyncKeyState(vk); }
    std::int16_t GetKeyState(int vk) override { return ::GetKeyState(vk); }
    Handle GetKeyboardLayout(Dword thread_id) override { return handle(::GetKeyboardLayout(thread_id)); }
    int ToUnicodeEx(Dword vk, Dword scan, const std::uint8_t* key_state, char16_t* buffer, int buffer_size, Dword flags,
                    Handle layout) override {
        return ::ToUnicodeEx(vk, scan, key_state, w(buffer), buffer_size, flags, as<HKL>(layout));
    }
    Bool GetCursorPos(tavrel::desktop::POINT* point) override {
        return ::GetCursorPos(reinterpret_cast<::POINT*>(point));
    }
    Bool SetCursorPos(int x, int y) override { return ::SetCursorPos(x, y); }
    Dword SendInput(Dword count, tavrel::desktop::INPUT* inputs, int size) override {
        return ::SendInput(count, reinterpret_cast<::INPUT*>(inputs), size);
    }

    Bool GetMessageW(tavrel::desktop::MSG* msg, Handle hwnd, Dword filter_min, Dword filter_max) override {
        return ::GetMessageW(reinterpret_cast<::MSG*>(msg), as<HWND>(hwnd), filter_min, filter_max);
    }
    Bool TranslateMessage(const tavrel::desktop::MSG* msg) override {
        return ::TranslateMessage(reinterpret_cast<const ::MSG*>(msg));
    }
    LResult DispatchMessageW(const tavrel::desktop::MSG* msg) override {
        return ::DispatchMessageW(reinterpret_cast<const ::MSG*>(msg));
    }
    Bool PostThreadMessageW(Dword thread_id, Dword message, WParam wparam, LParam lparam) override {
        return ::PostThreadMessageW(thread_id, message, wparam, lparam);
    }
    Bool PostMessageW(Handle hwnd, Dword message, WParam wparam, LParam lparam) override {
        return ::PostMessageW(as<HWND>(hwnd), message, wparam, lparam);
    }
    void PostQuitMessage(int exit_code) override { ::PostQuitMessage(exit_code); }
    LResult DefWindowProcW(Handle hwnd, Dword message, WParam wparam, LParam lparam) override {
        return ::DefWindowProcW(as<HWND>(hwnd), message, wparam, lparam);
    }

    std::uint16_t RegisterClassW(const CLASS* window_class) override {
        return ::RegisterClassW(reinterpret_cast<const ::WNDCLASSW*>(window_class));
    }
    Bool UnregisterClassW(const char16_t* class_name, Handle instance) override {
        return ::UnregisterClassW(w(class_name), as<HINSTANCE>(instance));
    }
    Handle CreateWindowExW(Dword ex_style, const char16_t* class_name, const char16_t* window_name, Dword style, int x,
                           int y, int width, int height, Handle parent, Handle menu, Handle instance,
                           void* param) override {
        return handle(::CreateWindowExW(ex_style, w(class_name), w(window_name), style, x, y, width, height,
                                        as<HWND>(parent), as<HMENU>(menu), as<HINSTANCE>(instance), param));
    }
    Bool DestroyWindow(Handle hwnd) override { return ::DestroyWindow(as<HWND>(hwnd)); }
    Bool SetLayeredWindowAttributes(Handle hwnd, ColorRef key, std::uint8_t alpha, Dword flags) override {
        return ::SetLayeredWindowAttributes(as<HWND>(hwnd), key, alpha, flags);
    }
    std::uintptr_t SetTimer(Handle hwnd, std::uintptr_t id, Dword elapse_ms, void* timer_proc) override {
        return ::SetTimer(as<HWND>(hwnd), id, elapse_ms, reinterpret_cast<TIMERPROC>(timer_proc));
    }
    Bool KillTimer(Handle hwnd, std::uintptr_t id) override { return ::KillTimer(as<HWND>(hwnd), id); }
    Bool InvalidateRect(Handle hwnd, const tavrel::desktop::RECT* rect, Bool erase) override {
        return ::InvalidateRect(as<HWND>(hwnd), reinterpret_cast<const ::RECT*>(rect), erase);
    }
    Bool ValidateRect(Handle hwnd, const tavrel::desktop::RECT* rect) override {
        return ::ValidateRect(as<HWND>(hwnd), reinterpret_cast<const ::RECT*>(rect));
    }
    Handle LoadCursorW(Handle instance, const char16_t* cursor_name) override {
        return handle(::LoadCursorW(as<HINSTANCE>(instance), w(cursor_name)));
    }
    Handle SetCursor(Handle cursor) override { return handle(::SetCursor(as<HCURSOR>(cursor))); }

    Handle GetDC(Handle hwnd) override { return handle(::GetDC(as<HWND>(hwnd))); }
    int ReleaseDC(Handle hwnd, Handle dc) override { return ::ReleaseDC(as<HWND>(hwnd), as<HDC>(dc)); }
    int FillRect(Handle dc, const tavrel::desktop::RECT* rect, Handle brush) override {
        return ::FillRect(as<HDC>(dc), reinterpret_cast<const ::RECT*>(rect), as<HBRUSH>(brush));
    }
    Handle CreateCompatibleDC(Handle dc) override { return handle(::CreateCompatibleDC(as<HDC>(dc))); }
    Handle CreateCompatibleBitmap(Handle dc, int width, int height) override {
        return handle(::CreateCompatibleBitmap(as<HDC>(dc), width, height));
    }
    Handle SelectObject(Handle dc, Handle object) override {
        return handle(::SelectObject(as<HDC>(dc), as<HGDIOBJ>(object)));
    }
    Bool DeleteObject(Handle object) override { return ::DeleteObject(as<HGDIOBJ>(object)); }
    Bool DeleteDC(Handle dc) override { return ::DeleteDC(as<HDC>(dc)); }
    Bool BitBlt(Handle dest, int x, int y, int width, int height, Handle source, int x_source, int y_source,
                Dword rop) override {
        return ::BitBlt(as<HDC>(dest), x, y, width, height, as<HDC>(source), x_source, y_source, rop);
    }
    Handle GetStockObject(int object) override { return handle(::GetStockObject(object)); }
    Handle CreateSolidBrush(ColorRef color) override { return handle(::CreateSolidBrush(color)); }
    Bool RoundRect(Handle dc, int left, int top, int right, int bottom, int width, int height) override {
        return ::RoundRect(as<HDC>(dc), left, top, right, bottom, width, height);
    }
    Handle CreateFontW(int height, int width, int escapement, int orientation, int weight, Dword italic,
                       Dword underline, Dword strike_out, Dword char_set, Dword out_precision, Dword clip_precision,
                       Dword quality, Dword pitch_and_family, const char16_t* face_name) override {
        return handle(::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strike_out,
                                    char_set, out_precision, clip_precision, quality, pitch_and_family, w(face_name)));
    }
    ColorRef SetTextColor(Handle dc, ColorRef color) override { return ::SetTextColor(as<HDC>(dc), color); }
    int SetBkMode(Handle dc, int mode) override { return ::SetBkMode(as<HDC>(dc), mode); }
    Bool TextOutW(Handle dc, int x, int y, const char16_t* text, int length) override {
        return ::TextOutW(as<HDC>(dc), x, y, w(text), length);
    }
};

}  // namespace

Win32Api& real_win32() {
    static RealWin32 instance;
    return instance;
}

}  // namespace tavrel::desktop
