#pragma once

// What the two floating windows draw, as a list of plain drawing operations: the
// layout decisions stay portable and testable, and the window thread only replays the
// list onto an off-screen bitmap.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tavrel::desktop {

using Colour = std::uint32_t;  // a COLORREF: red in the low byte

constexpr Colour rgb(int r, int g, int b) {
    return static_cast<Colour>(r) + 256u * static_cast<Colour>(g) + 65536u * static_cast<Colour>(b);
}

// A rectangle in virtual-screen pixels; right and bottom are exclusive.
struct Area {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const Area&, const Area&) = default;
};

struct DrawOp {
    enum class Kind { fill, round, text };
    Kind kind = Kind::fill;
    int x = 0;
    int y = 0;
    int width = 0;   // shapes only
    int height = 0;  // shapes only
    int corner = 0;  // width and height of the corner ellipse of a rounded shape
    Colour colour = 0;
    int font_size = 0;  // character height in pixels; texts only
    int font_weight = 0;
    std::string text;  // UTF-8
    friend bool operator==(const DrawOp&, const DrawOp&) = default;
};

using Scene = std::vector<DrawOp>;

inline DrawOp fill_op(int x, int y, int width, int height, Colour colour) {
    return {DrawOp::Kind::fill, x, y, width, height, 0, colour, 0, 0, {}};
}
inline DrawOp round_op(int x, int y, int width, int height, int corner, Colour colour) {
    return {DrawOp::Kind::round, x, y, width, height, corner, colour, 0, 0, {}};
}
inline DrawOp text_op(int x, int y, Colour colour, int font_size, int font_weight, std::string text) {
    return {DrawOp::Kind::text, x, y, 0, 0, 0, colour, font_size, font_weight, std::move(text)};
}

// A record field as a window shows it: a text as itself, a number in decimal, and an
// absent or null field as `missing`.
std::string shown_field(const json::Object& record, std::string_view key, std::string_view missing = "");

}  // namespace tavrel::desktop
