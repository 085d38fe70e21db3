#pragma once

// An HTML document replayed as a stream of start tags, end tags and text, in
// document order, from a real HTML5 parser (gumbo). Character references are
// decoded; comments are dropped; elements the parser implies (html, body, tbody…)
// appear as tags like the written ones.

#include <string_view>

namespace tavrel::web {

class HtmlTag {
public:
    explicit HtmlTag(const void* element) : element_(element) {}
    // Lower-case tag name ("a", "div"); for tags the parser does not know, their
    // name as written.
    std::string_view name() const;
    // The attribute's decoded value; `found` false when absent.
    std::string_view attribute(std::string_view name, bool* found = nullptr) const;

private:
    const void* element_;
};

class HtmlHandler {
public:
    virtual ~HtmlHandler() = default;
    virtual void start_tag(const HtmlTag& tag) = 0;
    virtual void end_tag(const HtmlTag& tag) = 0;
    virtual void text(std::string_view data) = 0;
};

// Parses `html` (invalid UTF-8 is read as U+FFFD) and replays it into `handler`.
// The walk is iterative, so however deep a hostile page nests, the stack does not grow.
void replay_html(std::string_view html, HtmlHandler& handler);

}  // namespace tavrel::web
