/*
 * Draws the observation frame as a flat list of operations, where later operations cover earlier
 * ones. A black fill comes first, as the layered window's transparent key. Four coloured bands of
 * BAND pixels run along the edges, and a rounded badge is centred at the top. The badge holds an
 * icon, the title and an info line with the elapsed time and the gesture count.
 */
#include "desktop/observation_layout.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tavrel::desktop {
namespace {

constexpr Colour TRANSPARENT_KEY = rgb(0, 0, 0);
constexpr Colour PURPLE = rgb(151, 133, 214);
constexpr Colour BLUE = rgb(117, 144, 184);
constexpr Colour BADGE = rgb(72, 77, 102);
constexpr Colour ICON_PLATE = rgb(169, 157, 219);
constexpr Colour ICON_FACE = rgb(35, 42, 67);
constexpr Colour MINT = rgb(172, 245, 218);
constexpr Colour TITLE_TEXT = rgb(247, 246, 255);
constexpr Colour INFO_TEXT = rgb(210, 216, 234);

}  // namespace

int badge_x(int width) {
    int room = width - BADGE_WIDTH;
    // Takes the floor of half the spare room: a 1000-wide frame gives 320, and a 359-wide frame
    // gives -1.
    return room >= 0 ? room / 2 : -((-room + 1) / 2);
}

std::string elapsed_text(double seconds) {
    // Negative, NaN and infinite inputs show 00:00. Otherwise fractions are cut, so 125.9 gives
    // 02:05.
    std::int64_t whole = seconds > 0 && std::isfinite(seconds) ? static_cast<std::int64_t>(seconds) : 0;
    char buffer[32];
    // The 32-byte buffer fits the minutes of any 64-bit count, the colon, the seconds and the
    // terminating zero.
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
    return buffer;
}

std::string observation_info(double elapsed_seconds, const json::Object& stats) {
    return elapsed_text(elapsed_seconds) + " · " + shown_field(stats, "actions", "0") +
           " gestes · F12 terminer · F8 STOP";
}

Scene observation_scene(int width, int height, std::string_view title, double elapsed_seconds,
                        const json::Object& stats) {
    int x = badge_x(width);
    Scene scene;
    // Everything left black after the later operations shows the windows beneath.
    scene.push_back(fill_op(0, 0, width, height, TRANSPARENT_KEY));
    // The top and left bands are purple and the bottom and right bands blue. The side bands are
    // drawn last, so they cover the corners.
    scene.push_back(fill_op(0, 0, width, BAND, PURPLE));
    scene.push_back(fill_op(0, height - BAND, width, BAND, BLUE));
    scene.push_back(fill_op(0, 0, BAND, height, PURPLE));
    scene.push_back(fill_op(width - BAND, 0, BAND, height, BLUE));
    // The badge starts 4 pixels down, over the top band.
    scene.push_back(round_op(x, 4, BADGE_WIDTH, 60, 22, BADGE));
    scene.push_back(round_op(x + 12, 13, 43, 39, 14, ICON_PLATE));
    scene.push_back(round_op(x + 17, 20, 33, 24, 12, ICON_FACE));
    scene.push_back(round_op(x + 24, 26, 4, 11, 4, MINT));
    scene.push_back(round_op(x + 39, 26, 4, 11, 4, MINT));
    scene.push_back(text_op(x + 67, 13, TITLE_TEXT, 16, 600, std::string(title)));
    scene.push_back(text_op(x + 67, 37, INFO_TEXT, 11, 400, observation_info(elapsed_seconds, stats)));
    return scene;
}

}  // namespace tavrel::desktop
