// The HTML replay over libxml2's HTML reader, in its streaming (SAX) form: start
// tags, end tags and text arrive in document order without a tree being built.

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "base/text.h"
#include "web/html_events.h"

namespace tavrel::web {
namespace {

std::string_view chars(const xmlChar* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// libxml2 gives attributes as a null-terminated list of name, value pairs.
std::string_view libxml2_attribute(const void* attributes, std::string_view name, bool* found) {
    if (found) *found = false;
    for (auto* a = static_cast<const xmlChar* const*>(attributes); a != nullptr && a[0] != nullptr; a += 2) {
        if (chars(a[0]) == name) {
            if (found) *found = true;
            return chars(a[1]);
        }
    }
    return {};
}

// The reader hands text over in several calls (around each character reference,
// at buffer ends); the pieces are gathered so that the text between two tags
// reaches the handler as one piece, as with other parsers.
struct Replay {
    HtmlHandler& handler;
    std::string text;
    void flush() {
        if (text.empty()) return;
        handler.text(text);
        text.clear();
    }
};

Replay& replay_of(void* context) {
    return *static_cast<Replay*>(static_cast<htmlParserCtxtPtr>(context)->_private);
}

void on_start(void* context, const xmlChar* name, const xmlChar** attributes) {
    Replay& r = replay_of(context);
    r.flush();
    r.handler.start_tag(HtmlTag(chars(name), attributes, &libxml2_attribute));
}

void on_end(void* context, const xmlChar* name) {
    Replay& r = replay_of(context);
    r.flush();
    r.handler.end_tag(HtmlTag(chars(name), nullptr, &libxml2_attribute));
}

void on_text(void* context, const xmlChar* text, int length) {
    replay_of(context).text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

}  // namespace

void replay_html(std::string_view html, HtmlHandler& handler) {
    std::string checked;
    if (!text::is_valid(html)) {
        checked = text::valid(html);
        html = checked;
    }
    std::string limited;
    html = limit_nesting(html, limited);

    htmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = on_start;
    sax.endElement = on_end;
    sax.characters = on_text;
    sax.cdataBlock = on_text;  // script and style content
    sax.ignorableWhitespace = on_text;
    // The body was already decoded as UTF-8: a charset declared in the page must
    // not make the reader decode it again as something else.
    htmlParserCtxtPtr parser = htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (parser == nullptr) throw std::bad_alloc();
    Replay replay{handler, {}};
    parser->_private = &replay;
    htmlCtxtUseOptions(parser, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                   HTML_PARSE_IGNORE_ENC | HTML_PARSE_NODEFDTD);
    try {
        // The push interface takes int lengths; a page is at most 2 MB, but feed in
        // pieces anyway.
        // libxml2 2.9 drops a whole document whose first tag is an end tag ("</p>…"
        // gives nothing at all); an explicit html start tag first changes no other
        // event, the reader merges it with the page's own.
        htmlParseChunk(parser, "<html>", 6, 0);
        constexpr std::size_t PIECE = 1 << 20;
        std::size_t offset = 0;
        do {
            const std::size_t n = std::min(PIECE, html.size() - offset);
            offset += n;
            htmlParseChunk(parser, html.data() + offset - n, static_cast<int>(n), offset == html.size() ? 1 : 0);
        } while (offset < html.size());
        replay.flush();
    } catch (...) {
        htmlFreeParserCtxt(parser);
        throw;
    }
    htmlFreeParserCtxt(parser);
}

}  // namespace tavrel::web
