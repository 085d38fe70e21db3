#pragma once

// HTML to plain text: the visible text of a page, with a line end for each block
// that starts a line. What scripts, styles and noscript fallbacks hold is never text.

#include <string>
#include <string_view>

#include "web/html_events.h"

namespace tavrel::web {

class TextPage final : public HtmlHandler {
public:
    void start_tag(const HtmlTag& tag) override;
    void end_tag(const HtmlTag& tag) override;
    void text(std::string_view data) override;

    // The collected pieces joined with single spaces.
    const std::string& joined() const { return joined_; }

private:
    void add_piece(std::string_view piece);

    std::string joined_;
    bool empty_ = true;
    int hidden_depth_ = 0;
};

// The whole conversion: `html` parsed and replayed into a fresh TextPage.
std::string html_to_text(std::string_view html);

// Python's str.splitlines over the text, each line trimmed of white space, empty
// lines dropped, joined with "\n". Lines after the one that brings the result to
// `max_characters` are not looked at (the caller cuts the result there).
std::string tidy_lines(std::string_view text, std::size_t max_characters = std::string_view::npos);

}  // namespace tavrel::web
