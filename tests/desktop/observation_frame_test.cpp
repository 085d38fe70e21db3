#include "desktop/observation_layout.h"

#include <gtest/gtest.h>

#include "desktop/printers.h"

namespace tavrel::desktop {
namespace {

TEST(ObservationLayout, ElapsedTimeAndGestures) {
    struct Case {
        double seconds;
        const char* expected;
    };
    const Case cases[] = {{0, "00:00"},    {59.999, "00:59"}, {61, "01:01"},
                          {3725, "62:05"}, {6000, "100:00"},  {-3, "00:00"}};
    for (const Case& c : cases) EXPECT_EQ(elapsed_text(c.seconds), c.expected) << c.seconds;

    EXPECT_EQ(observation_info(3725.9, json::Object{{"actions", 14}, {"events", 90}}),
              "62:05 · 14 gestes · F12 terminer · F8 STOP");
    EXPECT_EQ(observation_info(5, json::Object{}), "00:05 · 0 gestes · F12 terminer · F8 STOP");
    EXPECT_EQ(observation_info(5, json::Object{{"actions", nullptr}}), "00:05 · 0 gestes · F12 terminer · F8 STOP");
}

TEST(ObservationLayout, BadgeIsCentredAndRoundedDown) {
    EXPECT_EQ(badge_x(1920), 780);
    EXPECT_EQ(badge_x(1281), 460);
    EXPECT_EQ(badge_x(360), 0);
    EXPECT_EQ(badge_x(299), -31);  // rounded towards minus infinity
}

TEST(ObservationLayout, FramesTheScreenAndLeavesTheRestTransparent) {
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
    EXPECT_EQ(scene, expected);
    // Black is the transparent key: only the background may use it.
    for (std::size_t i = 1; i < scene.size(); ++i) EXPECT_NE(scene[i].colour, 0u) << i;
}

}  // namespace
}  // namespace tavrel::desktop
