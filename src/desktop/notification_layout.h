#pragma once

// The approval notification's geometry, texts, body wrapping, scrolling and button
// zones, apart from any window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "desktop/drawing.h"

namespace tavrel::desktop {

inline constexpr int APPROVAL_WIDTH = 460;
inline constexpr int APPROVAL_HEIGHT = 300;
inline constexpr int APPROVAL_VISIBLE_LINES = 7;
inline constexpr int APPROVAL_SCROLL_LINES = 3;

// Bottom-right of `screen`, 12 pixels from its right edge and 52 above its bottom (clear
// of a taskbar), at most 460 × 300.
Area approval_rect(const Area& screen);

// Characters per body line for a window `width` pixels wide (52 at the full width).
int approval_wrap_width(int width);

// One paragraph wrapped greedily at spaces to at most `width` code points: a word that
// does not fit goes to the next line, a word longer than a line is cut (filling what is
// left of the current line first), and the spaces where a line breaks are dropped. A
// paragraph that is empty or only spaces gives one empty line.
std::vector<std::string> wrap_paragraph(std::string_view paragraph, int width);

// The body of an approval: task, action and window on lines of their own, each line
// wrapped for a window `width` pixels wide.
std::vector<std::string> approval_body(const json::Object& payload, int width);

// The first body line shown, kept within the lines there are to show.
int clamp_offset(int offset, std::size_t line_count);

// The offset after one wheel message: the high word of wParam is the signed distance,
// positive when turned away from the user (towards the top of the text).
int scroll_offset(int offset, std::uint64_t wparam);

// Which button a left-button release at lParam falls on in a w × h window: false for
// "Arrêter", true for "Autoriser et continuer", nothing between or outside them.
std::optional<bool> approval_button(std::int64_t lparam, int width, int height);

std::string approval_progress(const json::Object& payload);
std::string approval_footer(std::size_t line_count);

// Everything drawn for `payload` in a w × h window; `offset` is clamped in place as the
// body is laid out.
Scene approval_scene(const json::Object& payload, int width, int height, int& offset);

}  // namespace tavrel::desktop
