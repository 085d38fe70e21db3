#pragma once

// An HTML document replayed as a stream of start tags, end tags and text, in
// document order, from a real HTML parser: libxml2's HTML reader, on both builds.
// Character references are decoded; comments are dropped; elements the parser
// implies (html, body…) appear as tags like the written ones.

#include <string>
#include <string_view>

namespace tavrel::web {

class HtmlTag {
public:
    // How a parser looks an attribute up in its own representation.
    using Lookup = std::string_view (*)(const void* attributes, std::string_view name, bool* found);
    HtmlTag(std::string_view name, const void* attributes, Lookup lookup)
        : name_(name), attributes_(attributes), lookup_(lookup) {}
    // Lower-case tag name ("a", "div").
    std::string_view name() const { return name_; }
    // The attribute's decoded value; `found` false when absent.
    std::string_view attribute(std::string_view name, bool* found = nullptr) const {
        return lookup_(attributes_, name, found);
    }

private:
    std::string_view name_;
    const void* attributes_;
    Lookup lookup_;
};

class HtmlHandler {
public:
    virtual ~HtmlHandler() = default;
    virtual void start_tag(const HtmlTag& tag) = 0;
    virtual void end_tag(const HtmlTag& tag) = 0;
    virtual void text(std::string_view data) = 0;
};

// Parses `html` (invalid UTF-8 is read as U+FFFD) and replays it into `handler`.
// Elements nested deeper than a browser would build are flattened first (see
// limit_nesting), so a hostile page costs time in proportion to its size.
void replay_html(std::string_view html, HtmlHandler& handler);

// The page with the start and end tags of elements nested deeper than `max_depth`
// removed (their text stays); `storage` holds the result when anything was removed.
std::string_view limit_nesting(std::string_view html, std::string& storage, int max_depth = 400);

}  // namespace tavrel::web
