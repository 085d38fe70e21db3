// The recording hooks on the real Win32 API under Wine, with xdotool as the user: its
// keys and clicks reach the low-level hooks as physical input.

#include <gtest/gtest.h>

#include "base/refusal.h"
#include "base/text.h"
#include "desktop/context.h"
#include "desktop/hooks.h"
#include "desktop/win32/real_win32.h"
#include "wine_support.h"

namespace tavrel::desktop {
namespace {

constexpr json::Style COMPACT{",", ":", false};

class WineHooks : public ::testing::Test {
protected:
    void SetUp() override {
        notepad = wine::Notepad::start();
        hooks = std::make_unique<Hooks>(real_win32(), recorder, signals, stop);
        // Wine hands X input to the hooks only when it reads the X queue: let the click
        // that gives notepad the focus arrive before anything is recorded.
        notepad->click_into();
        Sleep(500);
    }
    void TearDown() override { hooks.reset(); }
    void record() {
        hooks->reset();
        recorder.start();
    }
    // The steps without the fields that change from run to run.
    std::string actions() {
        std::string out;
        for (const json::Value& value : recorder.finish().second) {
            json::Object step = value.as_object();
            for (const char* key : {"timestamp", "elapsed", "window", "screen", "position", "last_elapsed"}) {
                step.erase(key);
            }
            out += json::write(step, COMPACT);
        }
        return out;
    }

    tasks::Recorder recorder;
    SignalQueue signals;
    std::shared_ptr<Event> stop = std::make_shared<Event>();
    std::unique_ptr<wine::Notepad> notepad;
    std::unique_ptr<Hooks> hooks;
};

TEST_F(WineHooks, TypedLettersAreTextAndEnterAndCtrlCAreKeys) {
    record();
    ASSERT_EQ(wine::xdotool("type --delay 30 ab"), 0);
    ASSERT_EQ(wine::xdotool("key Return ctrl+c"), 0);
    ASSERT_TRUE(wine::wait_until([&] { return recorder.event_count() >= 8; }));
    EXPECT_EQ(actions(), R"({"kind":"text","text":"ab"}{"kind":"key","keys":[13]}{"kind":"key","keys":[162,67]})");
    EXPECT_EQ(notepad->text(), L"ab\r\n");
    // The recorded window is notepad, described by the real platform.
    EXPECT_TRUE(signals.drain().empty());
}

TEST_F(WineHooks, RecordedEventsDescribeTheRealWindow) {
    record();
    ASSERT_EQ(wine::xdotool("key x"), 0);
    ASSERT_TRUE(wine::wait_until([&] { return recorder.event_count() >= 2; }));
    const json::Array events = recorder.finish().first;
    const json::Object& window = *json::object(events[0].as_object(), "window");
    EXPECT_EQ(json::integer(window, "hwnd"),
              static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(notepad->window())));
    EXPECT_EQ(json::integer(window, "pid"), notepad->pid());
    EXPECT_EQ(json::text(window, "class"), "Notepad");
    EXPECT_EQ(text::lower(json::text(window, "exe")), "c:\\windows\\system32\\notepad.exe");
    const ::RECT r = notepad->rect();
    EXPECT_EQ(json::write(*json::find(window, "rect"), COMPACT),
              "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                  std::to_string(r.bottom) + "]");
    EXPECT_EQ(json::integer(events[0].as_object(), "vk"), 'X');
}

TEST_F(WineHooks, StopKeysNeverReachTheApplicationAndSignalOnce) {
    hooks.reset();
    wine::KeyLog log(::RECT{700, 100, 1000, 300});
    log.click_into();
    hooks = std::make_unique<Hooks>(real_win32(), recorder, signals, stop);
    // Auto-repeat is a run of presses without releases.
    ASSERT_EQ(wine::xdotool("keydown F12 keydown F12 keydown F12 keyup F12 key a F8 F9 b"), 0);
    ASSERT_TRUE(wine::wait_until([&] { return log.keys().size() >= 2; }));
    Sleep(200);
    EXPECT_EQ(log.keys(), L"AB");
    const auto all = signals.drain();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, "toggle");
    EXPECT_EQ(all[1].kind, "stop");
    EXPECT_EQ(all[2].kind, "finish");
    EXPECT_TRUE(stop->is_set());
}

TEST_F(WineHooks, InjectedInputIsIgnored) {
    record();
    INPUT inputs[2]{};
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].u.ki.vk = 'Q';
    inputs[1] = inputs[0];
    inputs[1].u.ki.flags = KEYEVENTF_KEYUP;
    ASSERT_EQ(real_win32().SendInput(2, inputs, sizeof(INPUT)), 2u);
    INPUT f8{};
    f8.type = INPUT_KEYBOARD;
    f8.u.ki.vk = VK_F8;
    ASSERT_EQ(real_win32().SendInput(1, &f8, sizeof(INPUT)), 1u);
    f8.u.ki.flags = KEYEVENTF_KEYUP;
    ASSERT_EQ(real_win32().SendInput(1, &f8, sizeof(INPUT)), 1u);
    ASSERT_TRUE(wine::wait_until([&] { return notepad->text() == L"q"; }));
    EXPECT_EQ(recorder.event_count(), 0u);
    EXPECT_TRUE(signals.drain().empty());
    EXPECT_FALSE(stop->is_set());
}

TEST_F(WineHooks, ADragOrACtrlClickEndsTheRecording) {
    const ::RECT r = notepad->rect();
    const std::string x = std::to_string((r.left + r.right) / 2), y = std::to_string((r.top + r.bottom) / 2);
    const std::string x2 = std::to_string((r.left + r.right) / 2 + 30);
    record();
    ASSERT_EQ(wine::xdotool("mousemove --sync " + x + " " + y + " mousedown 1 mousemove --sync " + x2 + " " + y +
                            " mouseup 1"),
              0);
    ASSERT_TRUE(wine::wait_until([&] { return !recorder.active(); }));
    EXPECT_EQ(signals.pop(2.0), (Signal{"error", std::string(DRAG_REFUSED)}));

    record();
    ASSERT_EQ(wine::xdotool("mousemove --sync " + x + " " + y + " keydown ctrl click 1 keyup ctrl"), 0);
    ASSERT_TRUE(wine::wait_until([&] { return !recorder.active(); }));
    EXPECT_EQ(signals.pop(2.0), (Signal{"error", std::string(MODIFIER_CLICK_REFUSED)}));

    record();
    ASSERT_EQ(wine::xdotool("mousemove --sync " + x + " " + y + " click 1"), 0);
    ASSERT_TRUE(wine::wait_until([&] { return recorder.step_count() >= 1; }));
    EXPECT_EQ(actions(), R"({"kind":"click","button":"gauche","x":)" + x + R"(,"y":)" + y + "}");
}

}  // namespace
}  // namespace tavrel::desktop
