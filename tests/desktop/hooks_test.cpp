// The recording hooks on the simulated desktop: the simulated user's keys and clicks go
// through the installed procedures on the hook thread, as physical input does.

#include "desktop/hooks.h"

#include <gtest/gtest.h>

#include "base/refusal.h"
#include "desktop/context.h"
#include "desktop/sim/sim_desktop.h"

namespace tavrel::desktop {
namespace {

using sim::SimDesktop;
using sim::WindowSpec;

// Commas and colons with no following space.
constexpr json::Style COMPACT{",", ":", false};

// Puts a signed wheel delta into the high 16 bits of the mouse data: -120 becomes 0xFF88, then
// 0xFF880000.
Dword wheel_data(std::int16_t delta) {
    return static_cast<Dword>(static_cast<std::uint16_t>(delta)) << 16;
}

// Each test starts with one Notepad window at 100,100 to 900,700 in the foreground and the hooks
// installed; TearDown removes the hooks before the other members are destroyed.
class HooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        notepad_pid = desktop.add_process("C:\\Windows\\notepad.exe");
        notepad =
            desktop.add_window(WindowSpec{notepad_pid, "Notepad", "Sans titre - Bloc-notes", RECT{100, 100, 900, 700}});
        desktop.set_foreground(notepad);
        hooks = std::make_unique<Hooks>(desktop, recorder, signals, stop);
    }
    void TearDown() override { hooks.reset(); }

    // A test may call this several times: each call resets the hooks with the given execution
    // settings, then starts the recorder.
    void record(std::optional<json::Object> execution = std::nullopt) {
        hooks->set_execution(std::move(execution));
        hooks->reset();
        recorder.start();
    }
    void key(Dword vk) {
        desktop.play_key(vk, true);
        desktop.play_key(vk, false);
    }
    json::Array steps() { return recorder.finish().second; }
    // Drops the timing, window, screen and position fields so that only kind and content are
    // compared; "none" means no step was made.
    std::string last_action() {
        const json::Array all = steps();
        if (all.empty()) return "none";
        json::Object step = all.back().as_object();
        for (const char* key : {"timestamp", "elapsed", "window", "screen", "position", "last_elapsed"})
            step.erase(key);
        return json::write(step, COMPACT);
    }

    SimDesktop desktop;
    tasks::Recorder recorder;
    SignalQueue signals;
    std::shared_ptr<Event> stop = std::make_shared<Event>();
    std::unique_ptr<Hooks> hooks;
    Dword notepad_pid = 0;
    Handle notepad = 0;
};

TEST_F(HooksTest, StopKeysAreWithheldAndSignalOncePerPress) {
    struct Case {
        Dword vk;
        const char* signal;
        bool sets_stop;
    };
    // F8 and F9 set the stop event, while F12 signals toggle without setting it; play_key
    // returning false means the key was withheld from the application.
    for (const Case& c : {Case{VK_F8, "stop", true}, Case{VK_F9, "finish", true}, Case{VK_F12, "toggle", false}}) {
        SCOPED_TRACE(c.signal);
        // Cleared for each case so that is_set reflects only that case's key.
        stop->clear();
        // Auto-repeat sends presses without releases: one signal until released.
        EXPECT_FALSE(desktop.play_key(c.vk, true));
        EXPECT_FALSE(desktop.play_key(c.vk, true));
        EXPECT_FALSE(desktop.play_key(c.vk, true));
        EXPECT_FALSE(desktop.play_key(c.vk, false));
        EXPECT_EQ(signals.drain(), (std::vector<Signal>{{c.signal, ""}}));
        EXPECT_EQ(stop->is_set(), c.sets_stop);
        // A new press after the release signals again.
        EXPECT_FALSE(desktop.play_key(c.vk, true));
        EXPECT_FALSE(desktop.play_key(c.vk, false));
        EXPECT_EQ(signals.drain().size(), 1u);
    }
    // Notepad received none of the stop keys.
    EXPECT_TRUE(desktop.keys_received(notepad).empty());
}

TEST_F(HooksTest, StopKeyEndsARecordingAtOnce) {
    record();
    key('A');
    EXPECT_FALSE(desktop.play_key(VK_F9, true));
    // The F9 press alone ends the recording, so the later 'B' is not recorded and the last step
    // stays the lower-case "a".
    EXPECT_FALSE(recorder.active());
    key('B');
    EXPECT_EQ(last_action(), R"({"kind":"text","text":"a"})");
}

TEST_F(HooksTest, InjectedInputIsNeitherAStopKeyNorRecorded) {
    record();
    // true means the input passes through to the application.
    EXPECT_TRUE(desktop.play_key(VK_F8, true, 0, win::LLKHF_INJECTED));
    EXPECT_TRUE(desktop.play_key(VK_F8, false, 0, win::LLKHF_INJECTED));
    EXPECT_TRUE(desktop.play_key('A', true, 0, win::LLKHF_INJECTED));
    EXPECT_TRUE(desktop.play_mouse(win::WM_LBUTTONDOWN, POINT{200, 200}, 0, win::LLMHF_INJECTED));
    EXPECT_TRUE(desktop.play_mouse(win::WM_LBUTTONUP, POINT{200, 200}, 0, win::LLMHF_INJECTED));
    EXPECT_TRUE(signals.drain().empty());
    EXPECT_FALSE(stop->is_set());
    EXPECT_EQ(recorder.event_count(), 0u);
    // Notepad lists F8 and 'A' once each, although F8 was both pressed and released.
    EXPECT_EQ(desktop.keys_received(notepad), (std::vector<Dword>{VK_F8, 'A'}));
}

TEST_F(HooksTest, KeysBecomeTextOrKeyActions) {
    // '2' gives é unshifted, and 221 is set up as a dead key.
    desktop.set_layout_key('2', sim::KeyMeaning{u"é", u"2", u"~", false});
    desktop.set_layout_key('E', sim::KeyMeaning{u"e", u"E", u"€", false});
    desktop.set_layout_key(221, sim::KeyMeaning{u"^", u"¨", {}, true});
    struct Case {
        const char* name;
        std::vector<Dword> held;
        Dword vk;
        const char* action;
    };
    // Plain and shifted letters become text in the layout's character; Enter, Tab, Backspace, the
    // dead key, and any key played with the held keys of ctrl_c, altgr, shift_arrow or win_e
    // become key actions listing the held keys and then the key.
    const Case cases[] = {
        {"letter", {}, 'Q', R"({"kind":"text","text":"q"})"},
        {"shift_letter", {160}, 'A', R"({"kind":"text","text":"A"})"},
        {"accent_on_french_key", {}, '2', R"({"kind":"text","text":"é"})"},
        {"enter", {}, 13, R"({"kind":"key","keys":[13]})"},
        {"tab", {}, 9, R"({"kind":"key","keys":[9]})"},
        {"backspace", {}, 8, R"({"kind":"key","keys":[8]})"},
        {"ctrl_c", {162}, 'C', R"({"kind":"key","keys":[162,67]})"},
        {"altgr", {162, 165}, 'E', R"({"kind":"key","keys":[162,165,69]})"},
        {"dead_key", {}, 221, R"({"kind":"key","keys":[221]})"},
        {"shift_arrow", {160}, 37, R"({"kind":"key","keys":[160,37]})"},
        {"win_e", {91}, 'E', R"({"kind":"key","keys":[91,69]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record();
        for (Dword vk : c.held) desktop.play_key(vk, true);
        key(c.vk);
        for (Dword vk : c.held) desktop.play_key(vk, false);
        EXPECT_EQ(last_action(), c.action);
        // Each press and each release is one event: ctrl_c plays two presses and two releases, so
        // 2 * (1 + 1) = 4.
        EXPECT_EQ(recorder.event_count(), 2 * (c.held.size() + 1));
    }
    EXPECT_TRUE(signals.drain().empty());
}

TEST_F(HooksTest, KeyEventRecordsTheForegroundWindowAndCursor) {
    desktop.set_cursor(POINT{321, 654});
    record();
    // 37 goes in as the scan code and is expected back in "scan".
    desktop.play_key('K', true, 37);
    const json::Array events = recorder.finish().first;
    ASSERT_EQ(events.size(), 1u);
    json::Object event = events[0].as_object();
    std::vector<std::string> keys;
    for (const auto& field : event) keys.emplace_back(field.key());
    // The event's fields, in their written order.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "vk", "scan", "timestamp", "elapsed", "window", "active_window",
                                              "position", "screen"}));
    EXPECT_EQ(json::text(event, "kind"), "key_down");
    EXPECT_EQ(json::integer(event, "vk"), 'K');
    EXPECT_EQ(json::integer(event, "scan"), 37);
    EXPECT_EQ(json::write(*json::find(event, "window"), COMPACT), json::write(window_info(desktop, notepad), COMPACT));
    EXPECT_EQ(json::write(*json::find(event, "position"), COMPACT), "[321,654]");
    EXPECT_EQ(json::integer(event, "screen"), 0);
    EXPECT_GE(json::number(event, "elapsed"), 0.0);
}

TEST_F(HooksTest, PastesEndTheRecordingButReachTheApplication) {
    for (Dword modifier : {162u, 160u}) {
        SCOPED_TRACE(modifier);
        record();
        desktop.play_key(modifier, true);
        // Modifier 162 pairs with 'V' and 160 pairs with 45; these are the two paste shortcuts
        // covered here.
        const Dword vk = modifier == 162 ? 'V' : 45;
        // The paste key still reaches the application, while the recording ends at once.
        EXPECT_TRUE(desktop.play_key(vk, true));
        EXPECT_FALSE(recorder.active());
        desktop.play_key(vk, false);
        desktop.play_key(modifier, false);
        EXPECT_EQ(recorder.event_count(), 1u);  // the modifier's press only
        EXPECT_EQ(signals.drain(), (std::vector<Signal>{{"error", std::string(PASTE_REFUSED)}}));
        EXPECT_EQ(desktop.keys_received(notepad).back(), vk);
    }
}

TEST_F(HooksTest, ClicksWithinEightPixelsAreClicksAndFartherAreDrags) {
    record();
    // The button moves 4 right and 4 down between press and release and stays a click, placed at
    // the release point; the next case moves 5 and 4 and becomes a refused drag.
    desktop.play_mouse(win::WM_LBUTTONDOWN, POINT{200, 300});
    desktop.play_mouse(win::WM_MOUSEMOVE, POINT{202, 302});
    desktop.play_mouse(win::WM_LBUTTONUP, POINT{204, 304});
    EXPECT_EQ(recorder.event_count(), 2u);  // moves are never events
    EXPECT_TRUE(signals.drain().empty());
    EXPECT_EQ(last_action(), R"({"kind":"click","button":"gauche","x":204,"y":304})");

    record();
    desktop.play_mouse(win::WM_RBUTTONDOWN, POINT{200, 300});
    desktop.play_mouse(win::WM_RBUTTONUP, POINT{205, 304});
    EXPECT_FALSE(recorder.active());
    EXPECT_EQ(signals.drain(), (std::vector<Signal>{{"error", std::string(DRAG_REFUSED)}}));
    EXPECT_EQ(last_action(), "none");
}

TEST_F(HooksTest, AClickKeepsTheWindowOfItsPress) {
    const Handle other = desktop.add_window(
        WindowSpec{desktop.add_process("C:\\Tools\\other.exe"), "Other", "Autre", RECT{300, 300, 500, 500}});
    // The 3-pixel move is still a click, and the click keeps notepad as its window although it is
    // released over Other.
    record();
    desktop.play_mouse(win::WM_MBUTTONDOWN, POINT{299, 350});  // notepad
    desktop.play_mouse(win::WM_MBUTTONUP, POINT{302, 350});    // over the other window
    const auto [events, all] = recorder.finish();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(json::integer(*json::object(all[0].as_object(), "window"), "hwnd"), static_cast<std::int64_t>(notepad));
    EXPECT_EQ(json::text(all[0].as_object(), "button"), "milieu");
    // events[1] is the release, and it carries notepad as well.
    EXPECT_EQ(json::integer(*json::object(events[1].as_object(), "window"), "hwnd"),
              static_cast<std::int64_t>(notepad));
    (void)other;
}

TEST_F(HooksTest, RefusedMouseGestures) {
    struct Case {
        const char* name;
        std::vector<std::pair<Dword, Dword>> messages;  // (message, data)
        Dword held;
        std::string_view error;
    };
    // Clicks with 162 or 160 held, an X button press and a horizontal wheel are each refused;
    // play_mouse returning true shows that the gesture still reaches the application.
    const Case cases[] = {
        {"ctrl_click", {{win::WM_LBUTTONDOWN, 0}, {win::WM_LBUTTONUP, 0}}, 162, MODIFIER_CLICK_REFUSED},
        {"shift_click", {{win::WM_LBUTTONDOWN, 0}, {win::WM_LBUTTONUP, 0}}, 160, MODIFIER_CLICK_REFUSED},
        {"extra_button", {{win::WM_XBUTTONDOWN, 1u << 16}}, 0, EXTRA_BUTTON_REFUSED},
        {"horizontal_wheel", {{win::WM_MOUSEHWHEEL, wheel_data(120)}}, 0, EXTRA_BUTTON_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record();
        // A held value of 0 means no modifier is played.
        if (c.held != 0) desktop.play_key(c.held, true);
        for (const auto& [message, data] : c.messages) EXPECT_TRUE(desktop.play_mouse(message, POINT{400, 400}, data));
        if (c.held != 0) desktop.play_key(c.held, false);
        EXPECT_FALSE(recorder.active());
        EXPECT_EQ(signals.drain(), (std::vector<Signal>{{"error", std::string(c.error)}}));
        EXPECT_EQ(last_action(), "none");
    }
}

TEST_F(HooksTest, WheelAndReleasesWithoutPress) {
    record();
    // The -120 in the high word becomes the scroll step's delta.
    desktop.play_mouse(win::WM_MOUSEWHEEL, POINT{400, 400}, wheel_data(-120));
    EXPECT_EQ(last_action(), R"({"kind":"scroll","delta":-120,"x":400,"y":400})");

    desktop.play_mouse(win::WM_LBUTTONDOWN, POINT{400, 400});
    record();  // the press happened before this recording began
    desktop.play_mouse(win::WM_LBUTTONUP, POINT{400, 400});
    // The lone release is recorded as an event but makes no step.
    EXPECT_EQ(recorder.event_count(), 1u);
    EXPECT_EQ(last_action(), "none");
}

TEST_F(HooksTest, InputAimedAtOurOwnWindowsIsNotRecorded) {
    // While this window is in front or under the pointer, neither the key nor the click is
    // recorded.
    const Handle own = desktop.add_window(WindowSpec{0, "TavrelWindow", "Tavrel", RECT{1000, 100, 1400, 500}});
    record();
    desktop.set_foreground(own);
    key('A');
    desktop.play_mouse(win::WM_LBUTTONDOWN, POINT{1100, 200});
    desktop.play_mouse(win::WM_LBUTTONUP, POINT{1100, 200});
    EXPECT_EQ(recorder.event_count(), 0u);

    // Pressed over notepad, released while our window is in the foreground: dropped.
    desktop.play_mouse(win::WM_LBUTTONDOWN, POINT{200, 200});
    desktop.set_foreground(own);
    desktop.play_mouse(win::WM_LBUTTONUP, POINT{200, 200});
    // The press over notepad counts as one event, but no click step follows it.
    EXPECT_EQ(recorder.event_count(), 1u);
    EXPECT_EQ(last_action(), "none");
}

TEST_F(HooksTest, LeavingTheChosenScreenEndsTheRecording) {
    desktop.set_monitors({{RECT{0, 0, 1920, 1080}, true, "\\\\.\\DISPLAY1", true},
                          {RECT{1920, 0, 3840, 1080}, false, "\\\\.\\DISPLAY2", true}});
    json::Object execution;
    execution["mode"] = "shared";
    // Recording is limited to screen 0, whose rectangle is given.
    execution["screen"] = 0;
    execution["rect"] = json::Array{0, 0, 1920, 1080};

    record(execution);
    desktop.play_mouse(win::WM_LBUTTONDOWN, POINT{2000, 200});  // the window's centre is on screen 0, the point is not
    EXPECT_FALSE(recorder.active());
    EXPECT_EQ(signals.drain(), (std::vector<Signal>{{"error", std::string(LEFT_SCREEN)}}));
    EXPECT_EQ(recorder.event_count(), 0u);

    // Notepad now lies wholly on screen 1, so even a key press ends the recording.
    desktop.set_rect(notepad, RECT{2000, 100, 2800, 700});
    record(execution);
    key('A');
    EXPECT_EQ(signals.drain(), (std::vector<Signal>{{"error", std::string(LEFT_SCREEN)}}));
    EXPECT_EQ(recorder.event_count(), 0u);

    // Other screens are fine without a chosen one.
    record();
    key('A');
    EXPECT_EQ(last_action(), R"({"kind":"text","text":"a"})");
}

TEST_F(HooksTest, CloseRemovesBothHooks) {
    // The fixture installed two hooks.
    EXPECT_EQ(desktop.installed_hooks(), 2u);
    hooks->close();
    EXPECT_EQ(desktop.installed_hooks(), 0u);
    // With no hook left, F8 passes through to the application.
    EXPECT_TRUE(desktop.play_key(VK_F8, true));
}

TEST(HooksInstallation, FailureIsReportedAndNothingStaysInstalled) {
    SimDesktop desktop;
    // Makes hook installation fail.
    desktop.refuse_hooks(true);
    tasks::Recorder recorder;
    SignalQueue signals;
    try {
        Hooks hooks(desktop, recorder, signals, std::make_shared<Event>());
        FAIL() << "installation did not fail";
    } catch (const Refusal& refusal) {
        EXPECT_STREQ(refusal.what(), "Accès refusé.");
    }
    // The failure is thrown and is also queued as an error signal.
    EXPECT_EQ(signals.drain(), (std::vector<Signal>{{"error", "Accès refusé."}}));
    EXPECT_EQ(desktop.installed_hooks(), 0u);
}

}  // namespace
}  // namespace tavrel::desktop
