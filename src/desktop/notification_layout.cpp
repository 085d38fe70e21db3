/*
 * Builds the approval notification's drawing from a payload without touching any window. The body
 * is the task, action and window fields, split at line breaks and wrapped greedily to a character
 * count derived from the pixel width. A clamped offset picks at most seven of those lines, and a
 * fixed header, a footer and two button rectangles surround them. approval_button maps a click
 * back through the same button coordinates that approval_scene draws, so the two must change
 * together. scroll_offset moves by three lines with no upper bound, and clamp_offset pulls the
 * result back when the scene is laid out.
 */
#include "desktop/notification_layout.h"

#include <algorithm>

#include "base/text.h"

namespace tavrel::desktop {
namespace {

constexpr Colour BACKGROUND = rgb(39, 44, 64);
constexpr Colour ACCENT = rgb(163, 143, 244);
constexpr Colour TEXT = rgb(239, 241, 251);
constexpr Colour FOOTER_TEXT = rgb(183, 192, 213);
constexpr Colour STOP_BUTTON = rgb(76, 64, 83);
constexpr Colour ALLOW_BUTTON = rgb(118, 91, 208);
constexpr int WEIGHT = 500;

// Besides CR and LF, the vertical tab, form feed, U+001C to U+001E, NEL and the Unicode line and
// paragraph separators each end a line.
bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

// Always returns at least one line. A CR LF pair counts as one break, so "a\r\nb" gives two lines,
// while "a\n\nb" gives three with an empty middle one.
std::vector<std::u32string> split_lines(const std::u32string& text) {
    std::vector<std::u32string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (!is_line_break(c)) {
            lines.back() += c;
            continue;
        }
        if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        lines.emplace_back();
    }
    return lines;
}

// Also true for an empty chunk.
bool all_spaces(std::u32string_view chunk) {
    return std::all_of(chunk.begin(), chunk.end(), [](char32_t c) { return c == U' '; });
}

}  // namespace

Area approval_rect(const Area& screen) {
    // On a screen narrower or shorter than the notification, the size shrinks to the screen's.
    int width = std::min(APPROVAL_WIDTH, screen.width());
    int height = std::min(APPROVAL_HEIGHT, screen.height());
    // Example: a 1920 × 1080 screen at the origin gives left 1448, top 728, right 1908 and bottom
    // 1028.
    return {screen.right - width - 12, screen.bottom - height - 52, screen.right - 12, screen.bottom - 52};
}

int approval_wrap_width(int width) {
    // Floor division, so that a window narrower than its margins still gets 20.
    int usable = width - 40;
    // The margins take 40 pixels and each character 8. A width of 460 gives 420 / 8 = 52. A width
    // of 30 gives -10, which rounds down to -2, so the floor of 20 applies.
    int chars = usable >= 0 ? usable / 8 : -((-usable + 7) / 8);
    return std::max(20, chars);
}

std::vector<std::string> wrap_paragraph(std::string_view paragraph, int width) {
    std::u32string text = text::to_u32(paragraph);
    // Alternating runs of spaces and of anything else, taken from the back.
    std::vector<std::u32string> chunks;
    // Each chunk is either all spaces or all non-spaces, so "ab  cd" gives "ab", "  " and "cd".
    // Reversing the list lets the loop take the next chunk from the back.
    for (std::size_t i = 0; i < text.size();) {
        bool space = text[i] == U' ';
        std::size_t j = i;
        while (j < text.size() && (text[j] == U' ') == space) ++j;
        chunks.emplace_back(text.substr(i, j - i));
        i = j;
    }
    std::reverse(chunks.begin(), chunks.end());

    std::vector<std::string> lines;
    // A width below 1 counts as 1, so every pass places at least one code point and the loop ends.
    const std::size_t limit = static_cast<std::size_t>(std::max(1, width));
    while (!chunks.empty()) {
        // Spaces where the previous line broke are dropped; a paragraph's own
        // indentation is kept.
        if (!lines.empty() && all_spaces(chunks.back())) {
            chunks.pop_back();
            if (chunks.empty()) break;
        }
        std::vector<std::u32string> line;
        std::size_t length = 0;
        // Whole chunks, spaces included, go on the line while the total stays within the limit.
        while (!chunks.empty() && length + chunks.back().size() <= limit) {
            length += chunks.back().size();
            line.push_back(std::move(chunks.back()));
            chunks.pop_back();
        }
        // Only a chunk longer than a whole line is cut: it fills the room left, and the rest stays
        // as the next chunk. With limit 5, "abc defghijk" gives "abc d", "efghi" and "jk". A
        // shorter chunk that does not fit waits for the next line.
        if (!chunks.empty() && chunks.back().size() > limit) {
            std::size_t room = limit - length;
            line.push_back(chunks.back().substr(0, room));
            chunks.back().erase(0, room);
        }
        // A trailing run of spaces is dropped, so no line ends in the spaces where it broke. A
        // line left empty is not kept.
        if (!line.empty() && all_spaces(line.back())) line.pop_back();
        if (line.empty()) continue;
        std::u32string joined;
        for (const auto& chunk : line) joined += chunk;
        lines.push_back(text::from_u32(joined));
    }
    // An empty or all-space paragraph still yields one empty line, so blank lines in the body keep
    // their place.
    if (lines.empty()) lines.emplace_back();
    return lines;
}

std::vector<std::string> approval_body(const json::Object& payload, int width) {
    // Each field goes on its own line. A field that holds line breaks adds more lines, and each
    // resulting paragraph is wrapped on its own.
    std::string body =
        shown_field(payload, "task") + "\n" + shown_field(payload, "action") + "\n" + shown_field(payload, "window");
    int chars = approval_wrap_width(width);
    std::vector<std::string> lines;
    for (const std::u32string& line : split_lines(text::to_u32(body))) {
        for (std::string& wrapped : wrap_paragraph(text::from_u32(line), chars)) lines.push_back(std::move(wrapped));
    }
    return lines;
}

int clamp_offset(int offset, std::size_t line_count) {
    // With 7 visible lines and 10 body lines, the offset stays within 0 to 3; with 7 lines or
    // fewer it is always 0.
    int most = std::max(0, static_cast<int>(line_count) - APPROVAL_VISIBLE_LINES);
    return std::clamp(offset, 0, most);
}

int scroll_offset(int offset, std::uint64_t wparam) {
    // The high word read as a signed 16-bit value: 0x0078 gives 120 and 0xFF88 gives -120.
    auto distance = static_cast<std::int16_t>(static_cast<std::uint16_t>((wparam >> 16) & 0xFFFFu));
    if (distance > 0) return std::max(0, offset - APPROVAL_SCROLL_LINES);
    // A zero or negative distance moves down three lines with no upper bound; the next paint
    // clamps the result.
    return offset + APPROVAL_SCROLL_LINES;
}

std::optional<bool> approval_button(std::int64_t lparam, int width, int height) {
    auto bits = static_cast<std::uint64_t>(lparam);
    // The coordinates are read as unsigned 16-bit words, so a point left of or above the window
    // gives a large value and falls outside both buttons.
    int x = static_cast<int>(bits & 0xFFFFu);
    int y = static_cast<int>((bits >> 16) & 0xFFFFu);
    // This band matches the buttons drawn at height - 48, 34 pixels high; in a 300-pixel window it
    // runs from y 252 to 286.
    if (y < height - 48 || y > height - 14) return std::nullopt;
    // x from 18 to 148 is the stop button, drawn 130 wide from x 18. x from 164 to width - 18 is
    // the allow button, which runs from 164 to 442 at full width.
    if (x >= 18 && x <= 148) return false;
    if (x >= 164 && x <= width - 18) return true;
    return std::nullopt;
}

std::string approval_progress(const json::Object& payload) {
    return "Geste " + shown_field(payload, "index") + " / " + shown_field(payload, "count") + " · F8 STOP";
}

std::string approval_footer(std::size_t line_count) {
    return std::string("En pause · ") + (line_count > static_cast<std::size_t>(APPROVAL_VISIBLE_LINES)
                                             ? "Molette pour lire la suite"
                                             : "Votre application reste active");
}

Scene approval_scene(const json::Object& payload, int width, int height, int& offset) {
    Scene scene;
    scene.push_back(fill_op(0, 0, width, height, BACKGROUND));
    scene.push_back(fill_op(0, 0, 5, height, ACCENT));
    scene.push_back(text_op(20, 16, TEXT, 18, WEIGHT, "✦ Tavrel · Votre accord"));
    scene.push_back(text_op(20, 44, TEXT, 13, WEIGHT, approval_progress(payload)));
    std::vector<std::string> lines = approval_body(payload, width);
    // The clamped offset is written back through the reference for the caller to keep.
    offset = clamp_offset(offset, lines.size());
    for (int n = 0; n < APPROVAL_VISIBLE_LINES; ++n) {
        auto index = static_cast<std::size_t>(offset + n);
        // With fewer than seven body lines, the rest of the area stays blank.
        if (index >= lines.size()) break;
        // Lines start at y 72 and step down 20 pixels each, so the seventh sits at y 192.
        scene.push_back(text_op(20, 72 + 20 * n, TEXT, 14, WEIGHT, lines[index]));
    }
    // The footer mentions the wheel only when the body has more lines than fit.
    scene.push_back(text_op(20, height - 76, FOOTER_TEXT, 12, WEIGHT, approval_footer(lines.size())));
    scene.push_back(fill_op(18, height - 48, 130, 34, STOP_BUTTON));
    scene.push_back(text_op(35, height - 40, TEXT, 15, WEIGHT, "Arrêter"));
    scene.push_back(fill_op(164, height - 48, width - 182, 34, ALLOW_BUTTON));
    scene.push_back(text_op(183, height - 40, TEXT, 15, WEIGHT, "Autoriser et continuer"));
    return scene;
}

}  // namespace tavrel::desktop
