/*
 * A streaming, non-validating XML reader. Input arrives in pieces through feed, is checked to be
 * well-formed UTF-8 holding only XML characters, and is scanned into start, end and text events
 * for an XmlHandler. buf_ holds the input not yet consumed; pos_ marks where scanning stands and
 * checked_ how far validation has reached, and each feed first drops the consumed prefix. step
 * dispatches to text or markup; any construct cut by the end of the buffer answers MORE and is
 * retried after the next piece. It enforces one root, matching end tags, unique attributes and
 * declared namespace prefixes, and refuses any DOCTYPE, so only the predefined entities and
 * character references can appear.
 */
#include "knowledge/readers/xml_scanner.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tavrel::knowledge {
namespace {

// A text longer than this without any markup is handed over in pieces rather than
// held whole.
constexpr std::size_t LONG_TEXT = 64 * 1024;

// XML's four white-space characters only; other Unicode spaces are ordinary text here.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Names are checked as XML 1.0 checks them for ASCII; any non-ASCII character is let
// through (office programs write ASCII names only).
constexpr unsigned char NAME_START = 1, NAME_CHAR = 2;
// Each byte gets one bit for whether it may start a name and one for whether it may continue one.
// Digits, '-' and '.' may only continue a name.
constexpr std::array<unsigned char, 256> NAME_CLASSES = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        const bool inside = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        classes[static_cast<std::size_t>(c)] = (start ? NAME_START : 0) | (inside ? NAME_CHAR : 0);
    }
    return classes;
}();

bool name_start(char c) {
    return (NAME_CLASSES[static_cast<unsigned char>(c)] & NAME_START) != 0;
}

bool name_char(char c) {
    return (NAME_CLASSES[static_cast<unsigned char>(c)] & NAME_CHAR) != 0;
}

// The Char production of XML 1.0: control characters other than tab, LF and CR, the surrogates,
// and U+FFFE and U+FFFF are excluded.
bool xml_char(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// For example, 0xE9 becomes 0xC3 0xA9. Callers pass only code points up to 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The pseudo-attributes of an XML declaration (what follows "<?xml"): version, then
// optionally encoding and standalone, in that order, each after white space.
bool declaration_well_formed(std::string_view d) {
    // Searching from next onward rejects repeated names and names out of order. "encoding" placed
    // first fails because version must come first.
    constexpr std::string_view NAMES[] = {"version", "encoding", "standalone"};
    std::size_t next = 0;  // the first name still allowed
    std::size_t i = 0;
    for (;;) {
        const std::size_t space = i;
        while (i < d.size() && is_space(d[i])) ++i;
        // Reaching the end is accepted only when at least version has been seen.
        if (i == d.size()) return next > 0;
        // Each pseudo-attribute must be preceded by white space.
        if (i == space) return false;
        std::size_t which = next;
        while (which < 3 && d.substr(i, NAMES[which].size()) != NAMES[which]) ++which;
        if (which == 3 || (next == 0 && which != 0)) return false;
        i += NAMES[which].size();
        while (i < d.size() && is_space(d[i])) ++i;
        if (i == d.size() || d[i] != '=') return false;
        ++i;
        while (i < d.size() && is_space(d[i])) ++i;
        if (i == d.size() || (d[i] != '"' && d[i] != '\'')) return false;
        const auto close = d.find(d[i], i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view value = d.substr(i + 1, close - i - 1);
        const auto word = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                   c == '-';
        };
        for (char c : value)
            if (!word(c) && !(which == 0 && c == ':')) return false;
        // An encoding name must begin with a letter.
        if (which == 1 && (value.empty() || !((value[0] | 0x20) >= 'a' && (value[0] | 0x20) <= 'z'))) return false;
        if (which == 2 && value != "yes" && value != "no") return false;
        next = which + 1;
        i = close + 1;
    }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

}  // namespace

// UTF-16 byte-order marks and a leading NUL are rejected. Input with no declaration, or a
// declaration without encoding, is accepted as UTF-8. Otherwise the declared encoding must be
// utf-8 in any case. An unclosed declaration is rejected.
bool XmlScanner::reads(std::string_view s) {
    if (s.size() >= 2 && ((s[0] == '\xFE' && s[1] == '\xFF') || (s[0] == '\xFF' && s[1] == '\xFE'))) return false;
    if (!s.empty() && s[0] == '\0') return false;
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    // "<?xml" counts as a declaration only when white space follows, so "<?xml-stylesheet" does
    // not.
    if (s.substr(0, 5) != "<?xml" || s.size() < 6 || !is_space(s[5])) return true;
    const auto close = s.find("?>");
    if (close == std::string_view::npos) return false;
    const std::string_view declaration = s.substr(0, close);
    auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return true;
    at += 8;
    while (at < declaration.size() && (is_space(declaration[at]) || declaration[at] == '=')) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return false;
    const auto end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos) return false;
    return equals_ignoring_case(declaration.substr(at + 1, end - at - 1), "utf-8");
}

// Returns false on the first error. When last is true, it also requires that all input was
// consumed, a root was seen and every element was closed.
bool XmlScanner::feed(std::string_view piece, bool last) {
    // Offsets are relative to buf_, so the consumed prefix is erased before appending, and
    // checked_ is shifted to keep pointing at the same byte.
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        checked_ -= pos_;
        pos_ = 0;
    }
    buf_.append(piece);
    if (!validate(last)) return false;
    if (!started_) {
        // Detecting a BOM needs three bytes, so a shorter start waits for more input unless this
        // is the last piece.
        if (buf_.size() < 3 && !last) return true;
        if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
        started_ = true;
        // at_start_ is true only for the first step after the BOM, which is the only place an XML
        // declaration is allowed.
        at_start_ = true;
    }
    for (;;) {
        const Step s = step(last);
        if (s == BAD) return false;
        if (s == MORE) break;
        at_start_ = false;
    }
    if (last) return pos_ == buf_.size() && seen_root_ && depth_ == 0;
    return true;
}

// UTF-8 well-formed (no overlong form, no surrogate, nothing past U+10FFFF) and only
// characters XML allows. A sequence cut by the end of the piece waits for the next.
bool XmlScanner::validate(bool last) {
    // Starts from checked_, so each byte is validated once across all feeds.
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
    const std::size_t n = buf_.size();
    std::size_t i = checked_;
    constexpr std::uint64_t ONES = 0x0101010101010101, HIGH = 0x8080808080808080;
    while (i < n) {
        // Mostly ASCII without control characters: eight bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t block;
            std::memcpy(&block, b + i, 8);
            // Subtracting 0x20 from each byte borrows for any byte below 0x20, and masking with
            // ~block keeps that only for bytes under 0x80; OR-ing block flags bytes at 0x80 and
            // above. A borrow only carries past a byte that is already flagged, so a stray flag
            // only sends the block to the byte-by-byte path.
            if (((block | ((block - 0x20 * ONES) & ~block)) & HIGH) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = b[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        std::size_t length;
        // E0 with second byte at least A0 rules out overlong three-byte forms, and ED with second
        // byte at most 9F rules out surrogates. F0 with second byte at least 90 rules out overlong
        // four-byte forms, and F4 with second byte at most 8F caps the value at U+10FFFF. C0, C1,
        // F5 and above, and stray continuation bytes fall to the else branch.
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Breaking leaves checked_ on the lead byte, so the whole sequence is checked again once
        // the next piece arrives.
        if (i + length > n) {
            if (last) return false;
            break;
        }
        if (b[i + 1] < low || b[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((b[i + k] & 0xC0) != 0x80) return false;
        if (c == 0xEF && b[i + 1] == 0xBF && (b[i + 2] == 0xBE || b[i + 2] == 0xBF)) return false;  // U+FFFE, U+FFFF
        i += length;
    }
    checked_ = i;
    return true;
}

// Text runs until the next '<'; anything else is markup.
XmlScanner::Step XmlScanner::step(bool last) {
    if (pos_ >= buf_.size()) return MORE;
    if (buf_[pos_] != '<') return text(last);
    return markup(pos_, last);
}

// Text between tags can reach the handler in several calls, for example after a long-text cut or
// around a CDATA section, so handlers must append what they receive.
XmlScanner::Step XmlScanner::text(bool last) {
    const char* b = buf_.data();
    const std::size_t n = buf_.size();
    // Texts between tags are mostly a few characters: a plain loop beats memchr.
    std::size_t lt = pos_;
    while (lt < n && b[lt] != '<') ++lt;
    std::size_t stop;
    if (lt < n) {
        stop = lt;
    } else if (last) {
        stop = n;
    } else if (checked_ - pos_ > LONG_TEXT) {
        // Cut a long text where no character, reference or line end is split.
        stop = checked_ - 16;
        while ((static_cast<unsigned char>(b[stop]) & 0xC0) == 0x80) --stop;
        const std::string_view head(b + pos_, stop - pos_);
        const auto amp = head.rfind('&');
        if (amp != std::string_view::npos && head.find(';', amp) == std::string_view::npos) stop = pos_ + amp;
        if (stop > pos_ && b[stop - 1] == '\r') --stop;
        if (stop <= pos_) return MORE;
    } else {
        // Without a '<' and without the last piece, the text waits, since more of it may follow.
        return MORE;
    }
    const std::string_view raw(b + pos_, stop - pos_);
    // Outside the root element only white space is allowed.
    if (depth_ == 0) {
        for (char c : raw)
            if (!is_space(c)) return BAD;
    } else if (!emit_text(raw)) {
        return BAD;
    }
    pos_ = stop;
    return DONE;
}

bool XmlScanner::emit_text(std::string_view raw) {
    // "]]>" is not allowed in character data.
    if (raw.find("]]>") != std::string_view::npos) return false;
    // The common case, with no reference and no CR, is handed over without copying. Otherwise the
    // text is decoded into scratch_, which is reused between calls.
    if (std::memchr(raw.data(), '&', raw.size()) == nullptr && std::memchr(raw.data(), '\r', raw.size()) == nullptr) {
        handler_.text(raw);
        return true;
    }
    if (!decode(raw, false, scratch_)) return false;
    handler_.text(scratch_);
    return true;
}

// Resolves references and normalises line ends (and, in attribute values, white
// space) as an XML processor must.
bool XmlScanner::decode(std::string_view raw, bool attribute, std::string& out) const {
    out.clear();
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '&') {
            const auto semicolon = raw.find(';', i + 1);
            if (semicolon == std::string_view::npos) return false;
            const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
            if (name == "lt") {
                out += '<';
            } else if (name == "gt") {
                out += '>';
            } else if (name == "amp") {
                out += '&';
            } else if (name == "quot") {
                out += '"';
            } else if (name == "apos") {
                out += '\'';
            } else if (name.size() >= 2 && name[0] == '#') {
                const bool hex = name[1] == 'x';
                const std::string_view digits = name.substr(hex ? 2 : 1);
                if (digits.empty()) return false;
                std::uint32_t code = 0;
                for (char d : digits) {
                    std::uint32_t v;
                    if (d >= '0' && d <= '9')
                        v = static_cast<std::uint32_t>(d - '0');
                    else if (hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f')
                        v = static_cast<std::uint32_t>((d | 0x20) - 'a' + 10);
                    else
                        return false;
                    code = code * (hex ? 16 : 10) + v;
                    // Checking inside the loop keeps the code from overflowing on a long run of
                    // digits.
                    if (code > 0x10FFFF) return false;
                }
                if (!xml_char(code)) return false;
                append_utf8(out, code);
            } else {
                return false;  // no document type, so no other entity exists
            }
            i = semicolon;
        } else if (c == '\r') {
            // CR and CRLF become one LF in text and one space in attributes, so "a\r\nb" gives
            // "a\nb" in text and "a b" in an attribute value.
            out += attribute ? ' ' : '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

XmlScanner::Step XmlScanner::markup(std::size_t at, bool last) {
    const char* b = buf_.data();
    const std::size_t n = buf_.size();
    // A construct cut by the end of the buffer waits for more input, unless no more input will
    // come, in which case it fails.
    const Step need = last ? BAD : MORE;
    if (at + 1 >= n) return need;
    const std::string_view rest(b + at, n - at);
    const char c = b[at + 1];
    if (c == '/') return end_tag(at, last);
    // Processing instructions are checked and skipped, never reported to the handler. The target
    // must be a name followed by white space or "?>".
    if (c == '?') {
        const auto close = rest.find("?>", 2);
        if (close == std::string_view::npos) return need;
        std::size_t p = 2;
        if (!name_start(rest[p])) return BAD;
        while (name_char(rest[p])) ++p;
        if (p != close && !is_space(rest[p])) return BAD;
        // The XML declaration may only come first; other targets named xml in any
        // case are reserved.
        const std::string_view target = rest.substr(2, p - 2);
        // A target spelled xml in any case is refused unless it is exactly lowercase "xml", comes
        // first in the document, and has a valid declaration.
        if (equals_ignoring_case(target, "xml")) {
            if (!at_start_ || target != "xml" || !declaration_well_formed(rest.substr(p, close - p))) return BAD;
        }
        pos_ = at + close + 2;
        return DONE;
    }
    if (c == '!') {
        constexpr std::string_view COMMENT = "<!--", CDATA = "<![CDATA[", DOCTYPE = "<!DOCTYPE";
        const auto begins = [&](std::string_view prefix) { return rest.substr(0, prefix.size()) == prefix; };
        if (begins(COMMENT)) {
            const auto close = rest.find("-->", 4);
            if (close == std::string_view::npos) return need;
            const std::string_view content = rest.substr(4, close - 4);
            // A comment may not contain "--" or end with '-'.
            if (content.find("--") != std::string_view::npos || (!content.empty() && content.back() == '-')) return BAD;
            pos_ = at + close + 3;
            return DONE;
        }
        // CDATA is allowed only inside the root. Its content is passed without resolving
        // references, with only line ends normalised.
        if (begins(CDATA)) {
            if (depth_ == 0) return BAD;
            const auto close = rest.find("]]>", CDATA.size());
            if (close == std::string_view::npos) return need;
            const std::string_view content = rest.substr(CDATA.size(), close - CDATA.size());
            if (content.find('\r') == std::string_view::npos) {
                handler_.text(content);
            } else {
                scratch_.clear();
                for (std::size_t i = 0; i < content.size(); ++i) {
                    if (content[i] == '\r') {
                        scratch_ += '\n';
                        if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
                    } else {
                        scratch_ += content[i];
                    }
                }
                handler_.text(scratch_);
            }
            pos_ = at + close + 3;
            return DONE;
        }
        if (begins(DOCTYPE)) {
            // doctype_ is set before failing, which records that a DOCTYPE caused the refusal.
            doctype_ = true;
            return BAD;
        }
        // Too short yet to tell which it is.
        if (!last && (COMMENT.substr(0, rest.size()) == rest || CDATA.substr(0, rest.size()) == rest ||
                      DOCTYPE.substr(0, rest.size()) == rest))
            return MORE;
        return BAD;
    }
    return start_tag(at, last);
}

// Parses the tag in place and calls handler_.start with the local name and a null-terminated array
// of name/value pointer pairs. These point into buf_ and decoded_, so a handler must copy anything
// it wants to keep past the call.
XmlScanner::Step XmlScanner::start_tag(std::size_t at, bool last) {
    char* b = buf_.data();
    const std::size_t n = buf_.size();
    const Step need = last ? BAD : MORE;
    // Reads a name from `p`; `colon` is where its one colon is (0 without one) and
    // `qualified` whether namespaces allow it (at most one colon, not at either end).
    bool qualified = true;
    const auto scan_name = [&](std::size_t& p, std::size_t& colon) {
        const std::size_t first = p;
        colon = 0;
        while (p < n && name_char(b[p])) {
            if (b[p] == ':') {
                // Examples of names that are not qualified: "a:b:c" at its second colon, ":a"
                // because the colon comes first, and "a:" through the check after the loop.
                qualified = qualified && colon == 0 && p != first;
                colon = p;
            }
            ++p;
        }
        if (colon != 0 && colon + 1 == p) qualified = false;
    };
    std::size_t p = at + 1;
    if (!name_start(b[p])) return BAD;
    std::size_t name_colon;
    scan_name(p, name_colon);
    // A name that runs to the end of the buffer may still continue in the next piece.
    if (p >= n) return need;
    const std::size_t name_end = p;
    attributes_.clear();
    bool empty = false;
    bool prefixed = name_colon != 0;  // any prefix to check
    for (;;) {
        const std::size_t space = p;
        while (p < n && is_space(b[p])) ++p;
        if (p >= n) return need;
        if (b[p] == '>') {
            ++p;
            break;
        }
        if (b[p] == '/') {
            if (p + 1 >= n) return need;
            if (b[p + 1] != '>') return BAD;
            p += 2;
            empty = true;
            break;
        }
        // Attributes must be separated by white space: `<a b="1"c="2">` fails.
        if (p == space || !name_start(b[p])) return BAD;
        Attribute a{};
        a.name = p;
        scan_name(p, a.colon);
        a.name_end = p;
        // Namespace checks run only when the element or an attribute has a colon or an attribute
        // is named xmlns.
        prefixed = prefixed || a.colon != 0 || (p - a.name == 5 && std::memcmp(b + a.name, "xmlns", 5) == 0);
        while (p < n && is_space(b[p])) ++p;
        if (p >= n) return need;
        if (b[p] != '=') return BAD;
        ++p;
        while (p < n && is_space(b[p])) ++p;
        if (p >= n) return need;
        const char quote = b[p];
        if (quote != '"' && quote != '\'') return BAD;
        ++p;
        // One pass finds the closing quote and what the value holds.
        a.value = p;
        // Only a value containing '&', tab, LF or CR needs decode; any other value is passed as it
        // stands.
        bool special = false;
        while (p < n && b[p] != quote) {
            const char v = b[p];
            if (v == '<') return BAD;
            special |= v == '&' || v == '\t' || v == '\n' || v == '\r';
            ++p;
        }
        if (p >= n) return need;
        a.value_end = p;
        a.plain = !special;
        attributes_.push_back(a);
        p = a.value_end + 1;
    }
    // Once the root has closed, any further start tag is a second root.
    if (depth_ == 0 && seen_root_) return BAD;  // a second root
    if (!qualified) return BAD;

    const auto name_of = [&](const Attribute& a) { return std::string_view(b + a.name, a.name_end - a.name); };
    // Duplicates are found by comparing every pair of qualified names.
    for (std::size_t i = 0; i < attributes_.size(); ++i)
        for (std::size_t j = i + 1; j < attributes_.size(); ++j)
            if (name_of(attributes_[i]) == name_of(attributes_[j])) return BAD;

    // Prefixes must be declared, on this element or an enclosing one, before names
    // may use them. Namespace declarations are not attributes of the element.
    const auto declaration = [&](const Attribute& a) {
        return (a.colon == 0 ? a.name_end : a.colon) - a.name == 5 && std::memcmp(b + a.name, "xmlns", 5) == 0;
    };
    const std::size_t declared_before = prefixes_.size();
    if (prefixed) {
        for (const Attribute& a : attributes_) {
            // Only xmlns:prefix declarations are recorded. A default xmlns binds no prefix, and
            // unprefixed names need no binding.
            if (!declaration(a) || a.colon == 0) continue;
            const std::string_view prefix(b + a.colon + 1, a.name_end - a.colon - 1);
            // A prefixed declaration with an empty value, or one that declares the prefix xmlns,
            // is refused.
            if (a.value_end == a.value || prefix == "xmlns") return BAD;
            // Each prefix is stored with this element's depth, so end_tag removes it when the
            // element closes.
            prefixes_.push_back({std::string(prefix), depth_});
        }
        const auto bound = [&](std::size_t start, std::size_t colon) {
            if (colon == 0) return true;
            const std::string_view prefix(b + start, colon - start);
            // The xml prefix is always bound. Otherwise every declaration in scope is searched,
            // newest first.
            if (prefix == "xml") return true;
            for (auto d = prefixes_.rbegin(); d != prefixes_.rend(); ++d)
                if (d->first == prefix) return true;
            return false;
        };
        if (!bound(at + 1, name_colon)) return BAD;
        for (const Attribute& a : attributes_)
            if (!declaration(a) && !bound(a.name, a.colon)) return BAD;
    }

    // The attributes are handed over NUL-terminated in place (the tag is read, its
    // bytes are free to change).
    if (decoded_.size() < attributes_.size()) decoded_.resize(attributes_.size());
    pointers_.clear();
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
        const Attribute& a = attributes_[i];
        const char* value;
        if (a.plain) {
            // The closing quote is overwritten with NUL, which ends the value in place.
            b[a.value_end] = '\0';
            value = b + a.value;
        } else {
            if (!decode(std::string_view(b + a.value, a.value_end - a.value), true, decoded_[i])) return BAD;
            value = decoded_[i].c_str();
        }
        // Namespace declarations are not passed to the handler.
        if (prefixed && declaration(a)) continue;
        // The byte after the name is either '=' or white space. It is overwritten only after the
        // value has been read.
        b[a.name_end] = '\0';
        pointers_.push_back(b + a.name);
        pointers_.push_back(value);
    }
    pointers_.push_back(nullptr);

    const std::string_view qualified_name(b + at + 1, name_end - at - 1);
    const std::string_view local =
        name_colon == 0 ? qualified_name : std::string_view(b + name_colon + 1, name_end - name_colon - 1);
    seen_root_ = true;
    pos_ = p;
    handler_.start(local, pointers_.data());
    // An empty-element tag produces both events at once and drops the prefixes it declared.
    if (empty) {
        prefixes_.resize(declared_before);
        handler_.end(local);
    } else {
        // open_ keeps one reusable string per depth, holding the qualified name that the end tag
        // must match.
        if (open_.size() <= depth_) open_.emplace_back();
        open_[depth_].assign(qualified_name);
        ++depth_;
    }
    return DONE;
}

// The whole tag up to '>' must be present. Its name must equal the innermost open qualified name
// exactly, and only white space may follow the name.
XmlScanner::Step XmlScanner::end_tag(std::size_t at, bool last) {
    const char* b = buf_.data();
    const std::size_t n = buf_.size();
    std::size_t close = at;
    while (close < n && b[close] != '>') ++close;
    if (close == n) return last ? BAD : MORE;
    std::size_t p = at + 2;
    if (!name_start(b[p])) return BAD;
    while (p < close && name_char(b[p])) ++p;
    const std::string_view qualified(b + at + 2, p - at - 2);
    while (p < close && is_space(b[p])) ++p;
    if (p != close || depth_ == 0 || open_[depth_ - 1] != qualified) return BAD;
    --depth_;
    while (!prefixes_.empty() && prefixes_.back().second >= depth_) prefixes_.pop_back();
    pos_ = close + 1;
    handler_.end(XmlHandler::local_name(qualified));
    return DONE;
}

}  // namespace tavrel::knowledge
