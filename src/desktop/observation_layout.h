#pragma once

// The observation frame's drawing and texts, apart from any window. Black is the
// window's transparent key: it fills everything that must show the windows beneath,
// and no visible element may use it.

#include <string>
#include <string_view>

#include "base/json.h"
#include "desktop/drawing.h"

namespace tavrel::desktop {

inline constexpr std::string_view OBSERVATION_DEFAULT_TITLE = "Tavrel vous observe";
inline constexpr int BADGE_WIDTH = 360;
inline constexpr int BAND = 5;

// Left edge of the badge, centred on a frame `width` pixels wide (rounded down).
int badge_x(int width);

// "MM:SS" for whole seconds elapsed, fractions dropped; minutes take as many digits as
// they need (100:00 after 100 minutes).
std::string elapsed_text(double seconds);

// "MM:SS · N gestes · F12 terminer · F8 STOP", with N the `actions` of `stats` (0 when
// absent).
std::string observation_info(double elapsed_seconds, const json::Object& stats);

Scene observation_scene(int width, int height, std::string_view title, double elapsed_seconds,
                        const json::Object& stats);

}  // namespace tavrel::desktop
