// The replay backend on the real Win32 API under Wine, typing and clicking into Wine's
// notepad.exe; plus the single-instance guard and the window context.

#include <gtest/gtest.h>

#include <thread>

#include "base/refusal.h"
#include "desktop/context.h"
#include "desktop/win32/real_win32.h"
#include "desktop/windows_backend.h"
#include "wine_support.h"

namespace tavrel::desktop {
namespace {

// Sent to notepad's edit control to get the client coordinates of a character: x in the low word
// of the result, y in the high word.
constexpr unsigned EM_POSFROMCHAR_MESSAGE = 0x00D6;

// Real pauses, with an action at a chosen one: the user's interference at a known moment.
class ActingPacer final : public Pacer {
public:
    // Time comes from the real pacer; only wait is changed.
    double now() override { return real_pacer().now(); }
    // Waits for real first, then counts the wait and runs the action with the count. The count
    // starts at 1 and covers every wait since the pacer was built. A stop set during the wait or
    // by the action makes the wait report true.
    bool wait(const Event& stop, double seconds) override {
        const bool stopped = real_pacer().wait(stop, seconds);
        ++count_;
        if (action_) action_(count_);
        return stopped || stop.is_set();
    }
    // Replaces any earlier action. With no action set, waits are only counted.
    void at_wait(std::function<void(int)> action) { action_ = std::move(action); }

private:
    int count_ = 0;
    std::function<void(int)> action_;
};

class WineReplay : public ::testing::Test {
protected:
    // The click brings notepad to the foreground the way a user would, before the backend is built
    // on the shared pacer.
    void SetUp() override {
        notepad = wine::Notepad::start();
        notepad->click_into();
        backend = std::make_unique<WindowsBackend>(real_win32(), pacer);
    }
    void TearDown() override {
        // Lets go of any key or button the backend still holds, so a failed step leaves nothing
        // down for the next test.
        if (backend) backend->release_all();
    }

    // A step as recorded at this moment: notepad's window as it is now and the current monitor
    // layout, so changes made afterwards show up as differences at replay.
    json::Object step(std::string_view kind) {
        json::Object s;
        s["kind"] = kind;
        s["window"] = window_info(real_win32(), reinterpret_cast<Handle>(notepad->window()));
        s["layout"] = monitors(real_win32());
        s["execution"] = json::Object{{"mode", "shared"}};
        return s;
    }
    // The whole sequence the runner makes for one step, without the approval.
    void run(json::Object s) {
        backend->wait_target(s, stop);
        backend->preflight(s);
        backend->prepare_target(s, stop);
        backend->activate(s);
        backend->validate(s);
        backend->perform(s, stop);
    }
    // Returns the refusal's message, or an empty string when the action ends without one. Other
    // exceptions pass through.
    template <class Action>
    std::string refusal(Action action) {
        try {
            action();
        } catch (const Refusal& refused) {
            return refused.what();
        }
        return "";
    }

    ActingPacer pacer;
    Event stop;
    std::unique_ptr<wine::Notepad> notepad;
    std::unique_ptr<WindowsBackend> backend;
};

TEST_F(WineReplay, TextIsTypedIntoTheEditControl) {
    json::Object s = step("text");
    // The emoji lies outside the basic plane, so the control must hold it as a surrogate pair, as
    // the wide literal below does.
    s["text"] = "Réf AB-123 · 😀";
    run(s);
    EXPECT_EQ(notepad->text_once(L"Réf AB-123 · \U0001F600"), L"Réf AB-123 · \U0001F600");
}

TEST_F(WineReplay, AClickLandsWhereRecorded) {
    SendMessageW(notepad->edit(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"abcdef"));
    // The point of the fourth character, in screen coordinates.
    const LRESULT position = SendMessageW(notepad->edit(), EM_POSFROMCHAR_MESSAGE, 3, 0);
    ::POINT point{static_cast<short>(LOWORD(position)) + 1, static_cast<short>(HIWORD(position)) + 4};
    // The point lies one pixel right of and four pixels below the top-left of the character at
    // index 3, the 'd' of "abcdef". A click there puts the caret between "abc" and "def", which is
    // where the X lands.
    ClientToScreen(notepad->edit(), &point);
    json::Object click = step("click");
    click["button"] = "gauche";
    click["x"] = point.x;
    click["y"] = point.y;
    run(click);
    json::Object text = step("text");
    text["text"] = "X";
    run(text);
    EXPECT_EQ(notepad->text_once(L"abcXdef"), L"abcXdef");
    ::POINT cursor{};
    GetCursorPos(&cursor);
    // The cursor is left at the recorded screen point.
    EXPECT_EQ(cursor.x, point.x);
    EXPECT_EQ(cursor.y, point.y);
}

TEST_F(WineReplay, AWindowMovedAfterRecordingIsPutBack) {
    json::Object s = step("text");
    s["text"] = "ok";
    // The step above already holds the recorded position, so moving the window now makes it differ
    // from the recording.
    const ::RECT recorded = notepad->rect();
    MoveWindow(notepad->window(), recorded.left + 40, recorded.top + 30, 300, 200, TRUE);
    // preflight runs on a copy, so its note does not go into the step that is run.
    json::Object checked = s;
    backend->preflight(checked);
    // The copy must carry a target_note that contains this text.
    EXPECT_NE(json::text(checked, "target_note").find("rétablira sa taille et sa position"), std::string::npos);
    run(s);
    // After the run, all four edges are back at the recorded rect, and the text still arrives.
    const ::RECT now = notepad->rect();
    EXPECT_EQ(now.left, recorded.left);
    EXPECT_EQ(now.top, recorded.top);
    EXPECT_EQ(now.right, recorded.right);
    EXPECT_EQ(now.bottom, recorded.bottom);
    EXPECT_EQ(notepad->text_once(L"ok"), L"ok");
}

TEST_F(WineReplay, AWindowRaisedOverTheTargetStopsTheClick) {
    const ::RECT r = notepad->rect();
    json::Object click = step("click");
    click["button"] = "gauche";
    click["x"] = (r.left + r.right) / 2;
    click["y"] = (r.top + r.bottom) / 2;
    auto other = wine::Notepad::start();
    // The second notepad takes exactly the first one's rect and is raised, so the recorded centre
    // point falls on it.
    MoveWindow(other->window(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    SetWindowPos(other->window(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(refusal([&] { run(click); }), POINT_COVERED);
}

TEST_F(WineReplay, AnotherWindowTakingTheForegroundStopsTyping) {
    auto other = wine::Notepad::start();
    // The first notepad is clicked back to the front after the second one opened, and the pause
    // lets the change settle.
    notepad->click_into();
    Sleep(300);
    json::Object s = step("text");
    s["text"] = "abcdefghij";
    backend->activate(s);
    // n counts all the pacer's waits, including those of the activate call above. At the third
    // wait, the other notepad is brought forward from inside the step.
    pacer.at_wait([&](int n) {
        if (n != 3) return;
        Sleep(200);
        SetForegroundWindow(other->window());
    });
    EXPECT_EQ(refusal([&] { run(s); }), FOCUS_CHANGED);
    // Three characters were sent, no more. Under Wine the input focus follows a
    // foreground change made by another process late, so which notepad took them
    // is Wine's affair; that nothing after the change was typed is ours.
    Sleep(1000);
    // The text of both windows is taken together.
    EXPECT_EQ(notepad->text() + other->text(), L"abc");
}

TEST_F(WineReplay, ChordsAreReleasedAndHeldKeysRefuseTheStep) {
    SendMessageW(notepad->edit(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"tout"));
    json::Object select_all = step("key");
    // select_all's keys are given as virtual-key numbers and pressed together as one chord.
    select_all["keys"] = json::Array{17, 65};
    run(select_all);
    json::Object text = step("text");
    text["text"] = "rien";
    run(text);
    EXPECT_EQ(notepad->text_once(L"rien"), L"rien");
    // After both steps, VK_CONTROL is not reported down.
    EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);

    // xdotool holds shift on the X side, as a physical key would be held.
    ASSERT_EQ(wine::xdotool("keydown shift"), 0);
    // Windows sees the key as down only after Wine gets the X event, so the test waits up to 3 s
    // for it.
    ASSERT_TRUE(wine::wait_until([] { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }, 3.0));
    EXPECT_EQ(refusal([&] { run(text); }), RELEASE_FIRST);
    // Released so the key is not left down after the test.
    wine::xdotool("keyup shift");
}

TEST(WineContext, SecondInstanceIsRefused) {
    // first holds the single-instance claim while the second one is tried.
    SingleInstance first(real_win32());
    try {
        SingleInstance second(real_win32());
        FAIL() << "a second instance was allowed";
    } catch (const Refusal& refusal) {
        EXPECT_STREQ(refusal.what(), "Tavrel est déjà ouvert dans cette session Windows.");
    }
    // Once first is closed, a new instance starts without a refusal.
    first.close();
    EXPECT_NO_THROW(SingleInstance again(real_win32()));
}

TEST(WineContext, MonitorsAndDisplayEntriesAgree) {
    const json::Array layout = monitors(real_win32());
    const json::Array entries = display_info(real_win32());
    ASSERT_FALSE(layout.empty());
    ASSERT_EQ(entries.size(), layout.size());
    bool primary = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json::Object& entry = entries[i].as_object();
        // Each display entry must hold, under "rect", the same JSON as the layout entry at the
        // same index, and its "index" must equal its position.
        EXPECT_EQ(json::write(*json::find(entry, "rect")), json::write(layout[i]));
        EXPECT_EQ(json::integer(entry, "index"), static_cast<std::int64_t>(i));
        EXPECT_EQ(json::text(entry, "name").rfind("Écran ", 0), 0u) << json::text(entry, "name");
        primary = primary || json::boolean(entry, "primary");
    }
    // At least one entry is marked primary.
    EXPECT_TRUE(primary);
    // Two monitors when the display offers them (Xvfb with two screens and Xinerama).
    if (const char* expected = std::getenv("TAVREL_WINE_MONITORS")) {
        // When TAVREL_WINE_MONITORS is set, its number must match the count; atoi gives 0 for text
        // that is not a number.
        EXPECT_EQ(entries.size(), static_cast<std::size_t>(std::atoi(expected)));
        if (entries.size() == 2) {
            // With two monitors, the names must differ.
            EXPECT_NE(json::text(entries[0].as_object(), "name"), json::text(entries[1].as_object(), "name"));
        }
    }
}

TEST(WineContext, AClosedWindowDescribesNothingButItsHandle) {
    // Wine refuses the per-monitor context value (error 87); the call must still pass.
    EXPECT_NO_THROW(dpi_awareness(real_win32()));
    EXPECT_NO_THROW(application_identity(real_win32()));
    Handle closed = 0;
    {
        auto notepad = wine::Notepad::start();
        closed = reinterpret_cast<Handle>(notepad->window());
        EXPECT_EQ(json::text(window_info(real_win32(), closed), "class"), "Notepad");
    }
    // Leaving the scope ends the process, and the handle is described only once Windows reports
    // the window gone.
    ASSERT_TRUE(wine::wait_until([&] { return !IsWindow(reinterpret_cast<HWND>(closed)); }));
    const json::Object gone = window_info(real_win32(), closed);
    // A gone window keeps its handle in the description, while pid, title, exe and rect come back
    // empty or zero.
    EXPECT_EQ(json::integer(gone, "hwnd"), static_cast<std::int64_t>(closed));
    EXPECT_EQ(json::integer(gone, "pid"), 0);
    EXPECT_EQ(json::text(gone, "title"), "");
    EXPECT_EQ(json::text(gone, "exe"), "");
    EXPECT_EQ(json::write(*json::find(gone, "rect")), "[0, 0, 0, 0]");
}

}  // namespace
}  // namespace tavrel::desktop
