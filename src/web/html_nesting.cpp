#include <initializer_list>
#include <string>

#include "web/html_events.h"

namespace tavrel::web {
namespace {

// HTML tree builders check scopes by walking the stack of open elements, so the
// cost of a page grows with the number of tags times the nesting depth: for some,
// two megabytes of "<div>" take minutes. Browsers cap the depth of the tree; this
// pass does the same before the parser sees the page, by dropping the start and end tags of
// elements nested deeper than the limit (their text stays, in the enclosing
// element). It is a light tokenizer: comments and the raw text of script-like
// elements are skipped whole, quoted attribute values may hold ">".

bool ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// Elements that never hold others (void) or whose end tag the parser implies when
// the next sibling starts (p, li, td…): neither can build depth on its own.
bool builds_no_depth(std::string_view name) {
    return one_of(
        name, {"area",     "base",    "br",    "col",   "embed", "hr",    "img",    "input",    "link",    "meta",
               "param",    "source",  "track", "wbr",   "p",     "li",    "dd",     "dt",       "option",  "optgroup",
               "tr",       "td",      "th",    "thead", "tbody", "tfoot", "rb",     "rt",       "rtc",     "rp",
               "colgroup", "caption", "html",  "head",  "body",  "frame", "keygen", "basefont", "bgsound", "image"});
}

// HTML start tags that end foreign (svg, math) content.
bool breaks_out(std::string_view name) {
    return one_of(name, {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
                         "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
                         "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
                         "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
                         "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var",  "font"});
}

bool raw_text(std::string_view name) {
    return one_of(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext"});
}

// End of the tag that starts at `i` ("<" included): the index after its ">", or the
// text's end.
std::size_t tag_end(std::string_view html, std::size_t i) {
    char quote = 0;
    for (; i < html.size(); ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            // Quotes open an attribute value only after "=" (possibly with spaces).
            std::size_t k = i;
            while (k > 0 && (html[k - 1] == ' ' || html[k - 1] == '\t' || html[k - 1] == '\n')) --k;
            if (k > 0 && html[k - 1] == '=') quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

}  // namespace

std::string_view limit_nesting(std::string_view html, std::string& storage, int max_depth) {
    int depth = 0;           // counts past max_depth too, so that dropped tags pair up
    int foreign_from = 0;    // depth of the svg or math element around the text, 0 outside
    std::size_t copied = 0;  // html[0, copied) is in storage when anything was dropped
    bool dropping = false;
    std::string name;
    auto drop = [&](std::size_t begin, std::size_t end) {
        if (!dropping) {
            storage.reserve(html.size());
            dropping = true;
        }
        storage.append(html.substr(copied, begin - copied));
        copied = end;
    };
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
        if (html.compare(lt, 4, "<!--") == 0) {
            const std::size_t close = html.find("-->", lt + 4);
            i = close == std::string_view::npos ? html.size() : close + 3;
            continue;
        }
        const bool closing = html[lt + 1] == '/';
        const std::size_t name_start = lt + (closing ? 2 : 1);
        if (name_start >= html.size() || !ascii_alpha(html[name_start])) {
            i = lt + 1;
            continue;
        }
        std::size_t name_end = name_start;
        name.clear();
        while (name_end < html.size() && html[name_end] != '>' && html[name_end] != '/' && html[name_end] != ' ' &&
               html[name_end] != '\t' && html[name_end] != '\n' && html[name_end] != '\r' && html[name_end] != '\f')
            name += ascii_lower(html[name_end++]);
        const std::size_t end = tag_end(html, name_end);
        if (!closing && raw_text(name) && foreign_from == 0) {
            // Skip to the matching end tag: what is inside is not markup.
            std::size_t close = end;
            for (;;) {
                close = html.find("</", close);
                if (close == std::string_view::npos) break;
                std::size_t k = close + 2, n = 0;
                while (n < name.size() && k < html.size() && ascii_lower(html[k]) == name[n]) ++k, ++n;
                if (n == name.size()) break;
                close += 2;
            }
            i = close == std::string_view::npos ? html.size() : close;
            if (name == "plaintext") i = html.size();
            continue;
        }
        i = end;
        // Inside svg or math, elements are foreign: none has an implied end or is
        // void, so every one counts, until the element that opened the foreign
        // content closes or an HTML element breaks out of it.
        if (foreign_from > 0 && !closing && breaks_out(name)) foreign_from = 0;
        const bool self_closing = end >= 2 && html[end - 2] == '/' && html[end - 1] == '>';
        if (foreign_from == 0 && (name == "svg" || name == "math") && !closing && !self_closing)
            foreign_from = depth + 1;
        if (foreign_from == 0 ? builds_no_depth(name) : self_closing) continue;
        if (foreign_from > 0 && closing && depth <= foreign_from) foreign_from = 0;
        if (!closing) {
            if (++depth > max_depth) drop(lt, end);
        } else if (depth > 0) {
            if (depth-- > max_depth) drop(lt, end);
        }
    }
    if (!dropping) return html;
    storage.append(html.substr(copied));
    return storage;
}

}  // namespace tavrel::web
