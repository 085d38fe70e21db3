// The Run dialog's entry read back on the real Win32 API under Wine. Win+R opens
// nothing there, but the dialog itself exists: rundll32 shell32.dll,#61 shows it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/context.h"
#include "desktop/launch.h"
#include "desktop/win32/real_win32.h"
#include "wine_support.h"

namespace tavrel::desktop {
namespace {

// What find_dialog looks for, and what it found; dialog stays null until a matching window is
// seen.
struct Found {
    DWORD pid;
    HWND dialog;
};

// Returning FALSE stops EnumWindows at the first visible top-level window of the process whose
// class is "#32770", and TRUE moves on to the next window. GetClassNameW cuts class names longer
// than 63 characters, and those then never match.
BOOL CALLBACK find_dialog(HWND hwnd, LPARAM data) {
    auto* found = reinterpret_cast<Found*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    if (pid == found->pid && IsWindowVisible(hwnd) && std::wstring(name) == L"#32770") {
        found->dialog = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The Run dialog of shell32, in a process of its own, closed with the test.
class RunDialog {
public:
    // If rundll32 cannot start, or no dialog shows within wait_until's default 10 s, dialog_ stays
    // null and the test's ASSERT_NE on dialog() stops it. The false from wait_until is not checked
    // here.
    RunDialog() {
        wchar_t command[] = L"C:\\windows\\system32\\rundll32.exe shell32.dll,#61";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
        // Only the process handle is kept, for the destructor.
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        Found found{info.dwProcessId, nullptr};
        wine::wait_until([&] {
            EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&found));
            return found.dialog != nullptr;
        });
        dialog_ = found.dialog;
    }
    // Ends the rundll32 process even when the test failed, waiting at most 5 s for it to exit
    // before the handle is closed.
    ~RunDialog() {
        if (process_ != nullptr) {
            TerminateProcess(process_, 0);
            WaitForSingleObject(process_, 5000);
            CloseHandle(process_);
        }
    }
    HWND dialog() const { return dialog_; }

private:
    HANDLE process_ = nullptr;
    HWND dialog_ = nullptr;
};

TEST(WineLaunch, TheRunDialogsEntryIsReadBack) {
    RunDialog run;
    ASSERT_NE(run.dialog(), nullptr);
    Win32Api& api = real_win32();
    // The adapter's Handle carries the HWND as an integer for the calls made through Win32Api.
    const Handle dialog = reinterpret_cast<Handle>(run.dialog());
    const json::Object info = window_info(api, dialog);
    EXPECT_EQ(json::text(info, "class"), "#32770");
    EXPECT_EQ(json::text(info, "title"), "Run");
    // Wine's dialog belongs to rundll32, not to explorer: not taken for the Run dialog
    // that Win+R opens on Windows.
    EXPECT_FALSE(is_run_dialog("#32770", json::text_view(info, "exe"), "Run"));
    // The same class and title with explorer's path is accepted, so the rejection above rests on
    // the exe alone.
    EXPECT_TRUE(is_run_dialog("#32770", "C:\\Windows\\explorer.exe", json::text_view(info, "title")));
    // The OK button must be reachable through the adapter's own GetDlgItem, which answers 0 when
    // the child is missing.
    EXPECT_NE(api.GetDlgItem(dialog, RUN_DIALOG_OK_ID), 0u);

    const HWND combo = GetDlgItem(run.dialog(), RUN_DIALOG_COMBO_ID);
    ASSERT_NE(combo, nullptr);
    // The entry's text lives in the Edit child of the combo box, and WM_SETTEXT there sets what
    // run_dialog_entry reads back.
    const HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    const std::wstring typed = L"\"C:\\windows\\system32\\notepad.exe\"";
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    // The entry comes back in the same form quoted_path gives for that path.
    EXPECT_EQ(run_dialog_entry(api, dialog), quoted_path("C:\\windows\\system32\\notepad.exe"));
    // Accented characters check that the wide text of the control comes back as the same
    // characters in the narrow string.
    const std::wstring accented = L"\"C:\\Données\\été.exe\"";
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(accented.c_str()));
    EXPECT_EQ(run_dialog_entry(api, dialog), "\"C:\\Données\\été.exe\"");
    // Not a Run dialog: nothing to read.
    EXPECT_EQ(run_dialog_entry(api, reinterpret_cast<Handle>(edit)), std::nullopt);
}

LRESULT CALLBACK plain_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(WineLaunch, AHungDialogIsNotWaitedFor) {
    // A dialog-like window with the Run dialog's controls, on a thread that stops
    // answering messages.
    HWND dialog = nullptr;
    // Manual-reset events stay signalled once set, so neither wait can miss its signal.
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The owner thread creates the windows, so they belong to it. It then blocks without reading
    // messages, so any message sent to them waits unanswered.
    std::thread owner([&] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = plain_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"TavrelTestHung";
        RegisterClassW(&window_class);
        // A popup titled "Run", with a child carrying RUN_DIALOG_COMBO_ID and an Edit inside that
        // child, gives the read the same controls it looks for.
        dialog = CreateWindowExW(0, L"TavrelTestHung", L"Run", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        HWND combo = CreateWindowExW(0, L"TavrelTestHung", L"", WS_CHILD, 0, 0, 100, 20, dialog,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(RUN_DIALOG_COMBO_ID)),
                                     GetModuleHandleW(nullptr), nullptr);
        CreateWindowExW(0, L"Edit", L"\"C:\\x.exe\"", WS_CHILD, 0, 0, 100, 20, combo, nullptr,
                        GetModuleHandleW(nullptr), nullptr);
        SetEvent(created);
        WaitForSingleObject(release, 8000);  // hung: no message is read meanwhile
        DestroyWindow(dialog);
        UnregisterClassW(L"TavrelTestHung", GetModuleHandleW(nullptr));
    });
    // dialog is written by the owner thread, and this wait makes sure it is set before it is read
    // here.
    WaitForSingleObject(created, 5000);
    const auto start = std::chrono::steady_clock::now();
    const auto read = run_dialog_entry(real_win32(), reinterpret_cast<Handle>(dialog));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Released only after the time is taken, so the measurement covers the read alone. The thread
    // then destroys its windows and unregisters the class.
    SetEvent(release);
    owner.join();
    CloseHandle(created);
    CloseHandle(release);
    EXPECT_EQ(read, std::nullopt);
    // Together the bounds require the read to give up on the hung window after 0.9 to 3 seconds,
    // with nothing read.
    EXPECT_LT(seconds, 3.0);
    EXPECT_GE(seconds, 0.9);
}

}  // namespace
}  // namespace tavrel::desktop
