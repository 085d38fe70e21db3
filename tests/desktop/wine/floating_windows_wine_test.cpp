// The approval notification and the observation frame on the real Win32 API under Wine,
// with xdotool as the user and notepad.exe as the application that must keep the focus.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop/context.h"
#include "desktop/notification.h"
#include "desktop/observation_frame.h"
#include "desktop/win32/real_win32.h"
#include "wine_support.h"

namespace tavrel::desktop {
namespace {

Area primary_screen() {
    for (const json::Value& entry : display_info(real_win32())) {
        const json::Object& e = entry.as_object();
        if (json::boolean(e, "primary")) {
            RECT r = rect_of(json::find(e, "rect"));
            return {r.left, r.top, r.right, r.bottom};
        }
    }
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Keys as Windows routes them to the foreground window's focus (xdotool's keys depend on
// where X puts its focus, which a click on an unmapped window leaves nowhere).
void type_keys(const std::wstring& text) {
    for (wchar_t c : text) {
        ::INPUT input[2] = {};
        input[0].type = input[1].type = INPUT_KEYBOARD;
        input[0].ki.wScan = input[1].ki.wScan = static_cast<WORD>(c);
        input[0].ki.dwFlags = KEYEVENTF_UNICODE;
        input[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        SendInput(2, input, sizeof(::INPUT));
    }
}

void click_at(int x, int y) {
    wine::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

class WineApproval : public ::testing::Test {
protected:
    void SetUp() override {
        notepad = wine::Notepad::start();
        notepad->click_into();
        ASSERT_EQ(GetForegroundWindow(), notepad->window());
        notification = std::make_unique<ApprovalNotification>(real_win32(), [this](const json::Object& decision) {
            std::lock_guard guard(lock);
            decisions.push_back(json::write(decision));
        });
    }
    void TearDown() override { notification.reset(); }

    std::vector<std::string> decided() {
        std::lock_guard guard(lock);
        return decisions;
    }
    HWND window() const { return reinterpret_cast<HWND>(notification->hwnd()); }
    void show(const std::string& token) {
        notification->show(json::Object{{"token", token},
                                        {"index", 1},
                                        {"count", 2},
                                        {"task", "Commande"},
                                        {"action", "Saisir « AB-12 »"},
                                        {"window", "Fenêtre trouvée : Sans titre - Bloc-notes"}},
                           primary_screen());
        ASSERT_TRUE(wine::wait_until([&] { return IsWindowVisible(window()) != 0; }));
    }
    // A click inside the notification, at a point of its own coordinates.
    void click_inside(int x, int y) {
        ::RECT r{};
        GetWindowRect(window(), &r);
        click_at(r.left + x, r.top + y);
    }

    std::unique_ptr<wine::Notepad> notepad;
    std::mutex lock;
    std::vector<std::string> decisions;
    std::unique_ptr<ApprovalNotification> notification;
};

TEST_F(WineApproval, ShownAndClickedWithoutTakingTheFocus) {
    show("t-1");
    const Area screen = primary_screen();
    ::RECT r{};
    GetWindowRect(window(), &r);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
              (std::vector<int>{screen.right - 472, screen.bottom - 352, screen.right - 12, screen.bottom - 52}));
    EXPECT_NE(GetWindowLongW(window(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    Sleep(300);  // a repaint or two
    EXPECT_EQ(GetForegroundWindow(), notepad->window());

    click_inside(150, 270);  // between the buttons: nothing
    Sleep(200);
    EXPECT_TRUE(decided().empty());
    EXPECT_TRUE(IsWindowVisible(window()));
    EXPECT_EQ(GetForegroundWindow(), notepad->window());

    click_inside(80, 270);  // "Arrêter"
    ASSERT_TRUE(wine::wait_until([&] { return decided().size() == 1; }));
    EXPECT_EQ(decided()[0], R"({"token": "t-1", "allowed": false})");
    EXPECT_FALSE(IsWindowVisible(window()));
    EXPECT_EQ(GetForegroundWindow(), notepad->window());

    show("t-2");
    click_inside(300, 270);  // "Autoriser et continuer"
    ASSERT_TRUE(wine::wait_until([&] { return decided().size() == 2; }));
    EXPECT_EQ(decided()[1], R"({"token": "t-2", "allowed": true})");
    EXPECT_EQ(GetForegroundWindow(), notepad->window());

    // Keys typed while it is shown, after clicks on it, go to notepad.
    show("t-3");
    click_inside(150, 270);
    type_keys(L"ok");
    EXPECT_TRUE(wine::wait_until([&] { return notepad->text() == L"ok"; }));
    EXPECT_TRUE(IsWindowVisible(window()));
}

TEST_F(WineApproval, ClosingWhileShownRefuses) {
    show("t-3");
    notification->close();
    EXPECT_EQ(notification->hwnd(), 0u);
    EXPECT_EQ(decided(), std::vector<std::string>{R"({"token": "t-3", "allowed": false})"});
    EXPECT_EQ(GetForegroundWindow(), notepad->window());
}

TEST(WineObservation, ClicksPassThroughAndTheFocusStaysBeneath) {
    auto notepad = wine::Notepad::start();
    // Under the left band and the badge of a 1280-pixel screen.
    MoveWindow(notepad->window(), -100, -60, 1200, 860, TRUE);
    wine::KeyLog other(::RECT{1120, 850, 1270, 1000});
    ObservationFrame frame(real_win32(), [] { return json::Object{{"actions", 2}}; });
    frame.show(primary_screen());
    const HWND hwnd = reinterpret_cast<HWND>(frame.hwnd());
    ASSERT_TRUE(wine::wait_until([&] { return IsWindowVisible(hwnd) != 0; }));
    const LONG ex_style = GetWindowLongW(hwnd, GWL_EXSTYLE);
    EXPECT_EQ(ex_style & (WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE | WS_EX_TOPMOST),
              WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE | WS_EX_TOPMOST);

    const Area screen = primary_screen();
    const int badge = screen.left + (screen.width() - 360) / 2;
    for (::POINT at : {::POINT{screen.left + 2, 300}, ::POINT{badge + 180, 40}}) {
        other.click_into();
        ASSERT_EQ(GetForegroundWindow(), other.window());
        EXPECT_EQ(GetAncestor(WindowFromPoint(at), GA_ROOT), notepad->window()) << at.x;
        click_at(at.x, at.y);
        EXPECT_TRUE(wine::wait_until([&] { return GetForegroundWindow() == notepad->window(); }, 5.0)) << at.x;
    }
    type_keys(L"vu");
    EXPECT_TRUE(wine::wait_until([&] { return notepad->text().find(L"vu") != std::wstring::npos; }));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_NE(GetForegroundWindow(), hwnd);
    frame.close();
    EXPECT_EQ(frame.hwnd(), 0u);
}

}  // namespace
}  // namespace tavrel::desktop
