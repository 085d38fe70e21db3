/*
 * Turns search-engine result pages into candidate links. HTML is replayed into GoogleLinks, which
 * unwraps each href through result_target and gathers the anchor text of kept HTTPS links.
 * html_result_links then drops links with short titles. RSS goes through expat into RssReader,
 * which tracks element depth to take one link per channel item. The URL helpers are shared by both
 * paths and by callers.
 */
#include "web/search_links.h"

#include <expat.h>

#include <stdexcept>

#include "base/text.h"
#include "web/sites.h"

namespace tavrel::web {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding as Python's unquote_plus: "+" is a space, "%XX" a byte, a "%" not
// followed by two hex digits stays as it is; bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return text::valid(out);
}

bool excluded(std::string_view host) {
    for (auto domain : EXCLUDED_HOSTS)
        if (host_within(host, domain)) return true;
    return false;
}

}  // namespace

std::string url_host(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string_view host;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return {};
        host = rest.substr(1, close - 1);
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    std::string out(host);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string query_value(std::string_view url, std::string_view key, bool* found) {
    if (found) *found = false;
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) return {};
    std::string_view query = url.substr(question + 1);
    query = query.substr(0, query.find('#'));
    // Pairs are read left to right and the first one whose decoded key equals `key` wins, so a key
    // written as "%71" still matches "q".
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        // A pair without "=" is skipped too, so "?q&q=x" yields "x".
        if (eq == std::string_view::npos || eq + 1 == pair.size()) continue;  // blank values count as absent
        if (form_decode(pair.substr(0, eq)) != key) continue;
        if (found) *found = true;
        return form_decode(pair.substr(eq + 1));
    }
    return {};
}

// Unreserved ASCII letters, digits and "_.-~" pass through, space becomes "+", and every other
// byte becomes an upper-case %XX; "é" in UTF-8 gives "%C3%A9". The output can reach three times
// the input, hence the reserve.
std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string result_target(std::string_view href) {
    std::string target(href);
    if (target.starts_with("/url?")) {
        bool found = false;
        std::string q = query_value(target, "q", &found);
        if (!found) q = query_value(target, "url", &found);
        target = found ? q : std::string();
    }
    if (target.find("uddg=") != std::string::npos) target = query_value(target, "uddg");
    if (!target.starts_with("https://")) return {};
    const std::string host = url_host(target);
    if (host.empty() || excluded(host)) return {};
    return target;
}

void GoogleLinks::start_tag(const HtmlTag& tag) {
    if (tag.name() != "a") return;
    std::string target = result_target(tag.attribute("href"));
    // Every anchor resets open_, so text is gathered only inside an anchor that produced a kept
    // link; a rejected anchor also stops collection for the previous one.
    open_ = !target.empty();
    if (open_) links_.push_back({std::move(target), {}});
}

void GoogleLinks::end_tag(const HtmlTag& tag) {
    if (tag.name() == "a") open_ = false;
}

void GoogleLinks::text(std::string_view data) {
    if (open_) links_.back().title += data;
}

std::vector<SearchLink> html_result_links(std::string_view html) {
    GoogleLinks parser;
    replay_html(html, parser);
    std::vector<SearchLink> out;
    for (auto& link : parser.take())
        if (text::length(text::trim(link.title)) > 8) out.push_back(std::move(link));
    return out;
}

namespace {

// channel/item/{link,title} under the document element, whatever that is called.
struct RssReader {
    std::vector<SearchLink> links;
    int depth = 0;                 // of the element being read, the document element at 1
    bool in_channel = false;       // channel at depth 2
    bool in_item = false;          // item at depth 3
    std::string* field = nullptr;  // link or title at depth 4

    // Every start clears field, so only text directly under link or title is kept, and text after
    // one of their child elements closes is dropped as well. Items are created at their start tag,
    // so an item without link keeps an empty url.
    static void start(void* self, const XML_Char* name, const XML_Char**) {
        auto& r = *static_cast<RssReader*>(self);
        ++r.depth;
        const std::string_view n(name);
        r.field = nullptr;
        if (r.depth == 2 && n == "channel") r.in_channel = true;
        if (r.depth == 3 && r.in_channel && n == "item") {
            r.in_item = true;
            r.links.emplace_back();
        }
        if (r.depth == 4 && r.in_item) {
            if (n == "link") r.field = &r.links.back().url;
            if (n == "title") r.field = &r.links.back().title;
        }
    }
    // Flags are cleared by depth rather than by name, since the element closing at a depth is the
    // one that opened there.
    static void end(void* self, const XML_Char*) {
        auto& r = *static_cast<RssReader*>(self);
        if (r.depth == 4) r.field = nullptr;
        if (r.depth == 3) r.in_item = false;
        if (r.depth == 2) r.in_channel = false;
        --r.depth;
    }
    static void characters(void* self, const XML_Char* s, int length) {
        auto& r = *static_cast<RssReader*>(self);
        // Only the text directly inside link or title: a child element of theirs
        // (depth 5) would not be their text.
        if (r.field != nullptr && r.depth == 4) r.field->append(s, static_cast<std::size_t>(length));
    }
};

}  // namespace

std::vector<SearchLink> rss_result_links(std::string_view xml) {
    // The body was already decoded as UTF-8; a declared encoding must not make the
    // parser read it again as something else.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) throw std::bad_alloc();
    RssReader reader;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, &RssReader::start, &RssReader::end);
    XML_SetCharacterDataHandler(parser, &RssReader::characters);
    // The whole text is fed in one final call, so a truncated document fails here rather than
    // yielding partial items.
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    const std::string error = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    if (!ok) throw std::runtime_error("Flux RSS illisible : " + error + ".");
    return std::move(reader.links);
}

}  // namespace tavrel::web
