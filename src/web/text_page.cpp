/*
 * Extracts the visible text of an HTML page and tidies it into lines. TextPage receives parser
 * events from replay_html and skips text inside script, style and noscript. It joins every piece
 * with a space, adding a "\n" piece for block tags. tidy_lines then splits that text into trimmed,
 * non-empty lines up to a character budget.
 */
#include "web/text_page.h"

#include "base/text.h"

namespace tavrel::web {
namespace {

bool hides(std::string_view name) {
    return name == "script" || name == "style" || name == "noscript";
}

bool breaks_line(std::string_view name) {
    return name == "p" || name == "div" || name == "br" || name == "h1" || name == "h2" || name == "li";
}

// Line boundaries of Python's str.splitlines: \n, \r, \r\n, \v, \f, \x1c-\x1e,
// U+0085, U+2028, U+2029. Returns the length of the boundary at `i`, 0 when none.
std::size_t line_break_at(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) return 1;
    // U+0085 is C2 85 in UTF-8; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return 3;
    return 0;
}

}  // namespace

void TextPage::start_tag(const HtmlTag& tag) {
    const std::string_view name = tag.name();
    // A counter rather than a flag, so nested hiding elements keep text hidden until the outermost
    // one closes; the guard in end_tag keeps a stray close from going negative.
    if (hides(name)) ++hidden_depth_;
    if (breaks_line(name)) add_piece("\n");
}

void TextPage::end_tag(const HtmlTag& tag) {
    if (hides(tag.name()) && hidden_depth_ > 0) --hidden_depth_;
}

void TextPage::text(std::string_view data) {
    if (hidden_depth_ == 0) add_piece(data);
}

void TextPage::add_piece(std::string_view piece) {
    // Pieces are always space-separated, so a line-break piece ends up as " \n "; tidy_lines trims
    // those spaces away.
    if (!empty_) joined_ += ' ';
    joined_ += piece;
    empty_ = false;
}

std::string html_to_text(std::string_view html) {
    TextPage page;
    replay_html(html, page);
    return page.joined();
}

std::string tidy_lines(std::string_view text, std::size_t max_characters) {
    std::string out;
    std::size_t characters = 0;
    out.reserve(text.size());
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        const std::string_view line = text.substr(start, end - start);
        // Most lines hold only ASCII around their edges: trim those bytes before
        // paying for the Unicode-aware trim.
        std::size_t b = 0, e = line.size();
        while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
        while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        std::string_view kept = line.substr(b, e - b);
        std::string trimmed;
        if (!kept.empty() &&
            (static_cast<unsigned char>(kept.front()) >= 0x80 || static_cast<unsigned char>(kept.back()) >= 0x80 ||
             kept.front() < 0x21 || kept.back() < 0x21)) {
            trimmed = text::trim(kept);
            kept = trimmed;
        }
        if (kept.empty()) return;
        if (!out.empty()) {
            out += '\n';
            ++characters;
        }
        out += kept;
        // Counts code points by skipping UTF-8 continuation bytes; each joining "\n" counts as
        // one.
        for (char c : kept) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    };
    // Example with max 5 on "abc\ndefg\nhi": after "abc" the count is 3 and after "defg" it is 8,
    // so the loop stops and "hi" is never read; the caller cuts the 8-character result.
    for (std::size_t i = 0; i < text.size() && characters < max_characters;) {
        const std::size_t n = line_break_at(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        take(i);
        i += n;
        start = i;
    }
    if (start < text.size() && characters < max_characters) take(text.size());
    return out;
}

}  // namespace tavrel::web
