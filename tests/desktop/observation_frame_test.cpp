/*
 * Checks the observation frame at two levels: the layout functions that turn elapsed seconds and a
 * counter object into the status line and an ordered list of draw operations, and the live window
 * on the simulated desktop. The fixture installs a manual clock before building the frame and
 * unsets it after destroying the frame. It feeds the frame a counter callback whose result two
 * atomics steer, so each test can change the counters and wait with eventually for the frame to
 * repaint. The live tests cover showing, moving, hiding and closing, click-through to the window
 * beneath, a failing counter and a refused window class.
 */
#include "desktop/observation_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/refusal.h"
#include "desktop/context.h"
#include "desktop/eventually.h"
#include "desktop/observation_layout.h"
#include "desktop/printers.h"
#include "desktop/sim/sim_desktop.h"

namespace tavrel::desktop {
namespace {

// Minutes are not folded into hours, so 3725 s is 62 min 5 s and 6000 s prints as 100:00.
// Fractions are cut, so 59.999 gives 00:59, and negative time shows 00:00.
TEST(ObservationLayout, ElapsedTimeAndGestures) {
    struct Case {
        double seconds;
        const char* expected;
    };
    const Case cases[] = {{0, "00:00"},    {59.999, "00:59"}, {61, "01:01"},
                          {3725, "62:05"}, {6000, "100:00"},  {-3, "00:00"}};
    for (const Case& c : cases) EXPECT_EQ(elapsed_text(c.seconds), c.expected) << c.seconds;

    // 3725.9 s is truncated to 62:05, and the "actions" count becomes the gesture count, while
    // "events" plays no part.
    EXPECT_EQ(observation_info(3725.9, json::Object{{"actions", 14}, {"events", 90}}),
              "62:05 · 14 gestes · F12 terminer · F8 STOP");
    // A missing or null "actions" entry counts as zero gestures.
    EXPECT_EQ(observation_info(5, json::Object{}), "00:05 · 0 gestes · F12 terminer · F8 STOP");
    EXPECT_EQ(observation_info(5, json::Object{{"actions", nullptr}}), "00:05 · 0 gestes · F12 terminer · F8 STOP");
}

TEST(ObservationLayout, BadgeIsCentredAndRoundedDown) {
    // The badge is 360 wide and centred: (1920 − 360) / 2 = 780.
    EXPECT_EQ(badge_x(1920), 780);
    // (1281 − 360) / 2 = 460.5, which is cut to 460.
    EXPECT_EQ(badge_x(1281), 460);
    // On a screen exactly as wide as the badge, it sits at the left edge.
    EXPECT_EQ(badge_x(360), 0);
    EXPECT_EQ(badge_x(299), -31);  // rounded towards minus infinity
}

TEST(ObservationLayout, FramesTheScreenAndLeavesTheRestTransparent) {
    // The scene is painted in order. First comes a full black clear, then 5-pixel bands: purple on
    // top and left, blue on bottom and right, with the right band at 1920 − 5 = 1915. Then comes
    // the badge at the centred x 780 with its nested rounded shapes, and finally the title and
    // status texts from x 847.
    Scene scene = observation_scene(1920, 1080, "Tavrel se prépare…", 3725, json::Object{{"actions", 3}});
    const Colour purple = rgb(151, 133, 214), blue = rgb(117, 144, 184), mint = rgb(172, 245, 218);
    const Scene expected = {
        fill_op(0, 0, 1920, 1080, 0),
        fill_op(0, 0, 1920, 5, purple),
        fill_op(0, 1075, 1920, 5, blue),
        fill_op(0, 0, 5, 1080, purple),
        fill_op(1915, 0, 5, 1080, blue),
        round_op(780, 4, 360, 60, 22, rgb(72, 77, 102)),
        round_op(792, 13, 43, 39, 14, rgb(169, 157, 219)),
        round_op(797, 20, 33, 24, 12, rgb(35, 42, 67)),
        round_op(804, 26, 4, 11, 4, mint),
        round_op(819, 26, 4, 11, 4, mint),
        text_op(847, 13, rgb(247, 246, 255), 16, 600, "Tavrel se prépare…"),
        text_op(847, 37, rgb(210, 216, 234), 11, 400, "62:05 · 3 gestes · F12 terminer · F8 STOP"),
    };
    // The whole scene is compared at once, and printers.h makes any differing operation readable.
    EXPECT_EQ(scene, expected);
    // Black is the transparent key: only the background may use it.
    for (std::size_t i = 1; i < scene.size(); ++i) EXPECT_NE(scene[i].colour, 0u) << i;
}

// The frame on the simulated desktop, over a notepad window that keeps the focus, with
// a clock that moves only when told to.
class ObservationWindowTest : public ::testing::Test {
protected:
    // The manual clock is installed before the frame exists, so the frame's elapsed time follows
    // only this clock.
    void SetUp() override {
        set_clock(time);
        notepad = desktop.add_window({.pid = desktop.add_process("C:\\Windows\\notepad.exe"),
                                      .class_name = "Notepad",
                                      .title = "Sans titre - Bloc-notes",
                                      .rect = {0, 0, 1920, 1040}});
        desktop.set_foreground(notepad);
        // While stats_fail is set the callback throws. For a negative actions value it returns
        // counters with no "actions" key, which lets the tests reach both the error path and the
        // missing-key path.
        frame = std::make_unique<ObservationFrame>(desktop, [this] {
            if (stats_fail) throw std::runtime_error("Statistiques indisponibles.");
            return actions < 0 ? json::Object{{"events", 2}} : json::Object{{"actions", actions.load()}};
        });
    }
    void TearDown() override {
        // The frame is destroyed before the clock is unset, so it never outlives the clock it
        // counts time with.
        frame.reset();
        set_clock(nullptr);
    }

    // Collects the text operations painted into the frame's window, in paint order.
    std::vector<std::string> painted_texts() const {
        std::vector<std::string> out;
        for (const auto& op : desktop.painted(frame->hwnd())) {
            if (op.kind == sim::DrawOp::Kind::text) out.push_back(op.text);
        }
        return out;
    }
    bool shows(const std::string& text) const {
        const auto texts = painted_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>();
    sim::SimDesktop desktop;
    Handle notepad = 0;
    // Read by the counter callback; -1 drops the "actions" key from the counters.
    std::atomic<int> actions{3};
    std::atomic<bool> stats_fail{false};
    std::unique_ptr<ObservationFrame> frame;
};

TEST_F(ObservationWindowTest, FramesTheWholeScreenAndCountsTime) {
    const Handle hwnd = frame->hwnd();
    ASSERT_NE(hwnd, 0u);
    // Construction creates the window but leaves it hidden until show.
    EXPECT_FALSE(desktop.visible(hwnd));
    json::Object info = window_info(desktop, hwnd);
    // The class name carries the process id, and RefusesToStartWhenTheWindowCannotBeCreated relies
    // on this by registering the same name first.
    EXPECT_EQ(json::text(info, "class"), "TavrelObserver" + std::to_string(desktop.own_pid()));
    EXPECT_EQ(json::text(info, "title"), "Tavrel observation");

    frame->show({0, 0, 1920, 1080}, "Tavrel se prépare…");
    ASSERT_TRUE(eventually([&] { return shows("00:00 · 3 gestes · F12 terminer · F8 STOP"); }));
    EXPECT_TRUE(shows("Tavrel se prépare…"));
    RECT r = desktop.rect(hwnd);
    EXPECT_EQ((Area{r.left, r.top, r.right, r.bottom}), (Area{0, 0, 1920, 1080}));
    // After show the frame is at the top of the z-order, yet the foreground stays with notepad, so
    // showing did not take the focus.
    EXPECT_EQ(desktop.z_order().front(), hwnd);
    EXPECT_EQ(desktop.foreground(), notepad);
    const auto ops = desktop.painted(hwnd);
    const auto badge = std::find_if(ops.begin(), ops.end(), [](const auto& op) {
        return op.kind == sim::DrawOp::Kind::round_rect && op.color == rgb(72, 77, 102);
    });
    ASSERT_NE(badge, ops.end());
    EXPECT_EQ(badge->rect.left, 780);

    // Redrawn four times a second with fresh counters and time.
    time->advance(3725.4);
    actions = 14;
    EXPECT_TRUE(eventually([&] { return shows("62:05 · 14 gestes · F12 terminer · F8 STOP"); }));
    actions = -1;  // no `actions` in the counters
    EXPECT_TRUE(eventually([&] { return shows("62:05 · 0 gestes · F12 terminer · F8 STOP"); }));

    // Shown again on another screen: moved there, default title, time restarted.
    frame->show({1920, 0, 3200, 1024});
    EXPECT_TRUE(eventually([&] { return shows("00:00 · 0 gestes · F12 terminer · F8 STOP"); }));
    EXPECT_TRUE(shows("Tavrel vous observe"));
    r = desktop.rect(hwnd);
    EXPECT_EQ((Area{r.left, r.top, r.right, r.bottom}), (Area{1920, 0, 3200, 1024}));
    // 6000 s after the second show reads 100:00, proving that show restarted the time.
    time->advance(6000);
    EXPECT_TRUE(eventually([&] { return shows("100:00 · 0 gestes · F12 terminer · F8 STOP"); }));

    frame->hide();
    EXPECT_TRUE(eventually([&] { return !desktop.visible(hwnd); }));
    EXPECT_FALSE(frame->visible());
    // Closing drops the handle to 0 and leaves no GDI objects on the simulated desktop.
    frame->close();
    EXPECT_EQ(frame->hwnd(), 0u);
    EXPECT_EQ(desktop.gdi_objects(), 0);
    EXPECT_EQ(desktop.foreground(), notepad);
}

TEST_F(ObservationWindowTest, ClicksAndWheelPassThroughToTheWindowBeneath) {
    frame->show({0, 0, 1920, 1080});
    ASSERT_TRUE(eventually([&] { return shows("Tavrel vous observe"); }));
    // The foreground is cleared so the clicks can be seen to make notepad the foreground.
    desktop.set_foreground(0);
    // On the left band, then on the badge.
    for (POINT at : {POINT{2, 500}, POINT{900, 30}}) {
        desktop.play_mouse(win::WM_LBUTTONDOWN, at);
        desktop.play_mouse(win::WM_LBUTTONUP, at);
        // 120u << 16 puts a wheel delta of 120 in the high word of the message parameter.
        desktop.play_mouse(win::WM_MOUSEWHEEL, at, 120u << 16);
    }
    const auto clicks = desktop.clicks();
    ASSERT_EQ(clicks.size(), 2u);
    for (const auto& click : clicks) EXPECT_EQ(click.window, notepad);
    const auto wheels = desktop.wheels();
    ASSERT_EQ(wheels.size(), 2u);
    for (const auto& wheel : wheels) EXPECT_EQ(wheel.window, notepad);
    EXPECT_EQ(desktop.foreground(), notepad);
    // Hit-testing at the badge finds notepad, so the frame is transparent to the pointer.
    EXPECT_EQ(desktop.WindowFromPoint({900, 30}), notepad);
}

TEST_F(ObservationWindowTest, AFailingCounterIsKeptAndTheFrameGoesOn) {
    // From the first redraw on, the counter callback throws.
    stats_fail = true;
    frame->show({0, 0, 1920, 1080});
    // The exception's message is kept as the frame's error instead of ending the frame.
    ASSERT_TRUE(eventually([&] { return frame->error() == "Statistiques indisponibles."; }));
    stats_fail = false;
    // Once the callback recovers, the frame paints normal counters again.
    EXPECT_TRUE(eventually([&] { return shows("00:00 · 3 gestes · F12 terminer · F8 STOP"); }));
}

TEST_F(ObservationWindowTest, RefusesToStartWhenTheWindowCannotBeCreated) {
    // The fixture's frame is destroyed first, and the registration below must then succeed for the
    // test to continue.
    frame.reset();
    // Another frame of this process still holds the class name.
    const std::u16string name = widen("TavrelObserver" + std::to_string(desktop.own_pid()));
    CLASS taken;
    taken.proc = [](Handle, Dword, WParam, LParam) -> LResult { return 0; };
    taken.class_name = name.c_str();
    ASSERT_NE(desktop.RegisterClassW(&taken), 0);
    try {
        // Constructing a frame must throw a Refusal whose text carries the Windows error code of
        // the failed start.
        ObservationFrame refused(desktop);
        FAIL() << "the frame started";
    } catch (const Refusal& refusal) {
        EXPECT_EQ(std::string(refusal.what()), "Le cadre d’observation ne peut pas démarrer : Erreur Windows 1410.");
    }
}

}  // namespace
}  // namespace tavrel::desktop
