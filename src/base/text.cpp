#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "base/regex.h"

namespace tavrel::text {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at `pos`; an invalid or truncated sequence (overlong forms,
// surrogates and values above U+10FFFF included) yields U+FFFD and consumes one byte.
char32_t decode(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    if (pos + extra >= s.size()) {
        ++pos;
        return REPLACEMENT;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT;
    }
    pos += extra + 1;
    return cp;
}

template <typename F>
void for_each_code_point(std::string_view s, F&& f) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = decode(s, pos);
        f(cp, start, pos);
    }
}

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_cased_letter(char32_t cp) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT;
}

// Full lower-case mapping of one code point, given its neighbours for the final sigma.
void append_lower(std::string& out, const std::u32string& cps, std::size_t i) {
    const char32_t cp = cps[i];
    if (cp == 0x130) {  // İ lower-cases to i + combining dot above
        append_utf8(out, U'i');
        append_utf8(out, 0x307);
        return;
    }
    if (cp == 0x3A3) {  // Σ at the end of a word becomes ς
        const bool after_letter = i > 0 && is_cased_letter(cps[i - 1]);
        const bool before_letter = i + 1 < cps.size() && is_cased_letter(cps[i + 1]);
        append_utf8(out, after_letter && !before_letter ? 0x3C2 : 0x3C3);
        return;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
}

// Upper-case mappings that expand to several letters (the unconditional ones used
// with Latin text); every other code point maps one to one.
struct Expansion {
    char32_t from;
    const char* to;
};
constexpr std::array<Expansion, 9> UPPER_EXPANSIONS{{
    {0xDF, "SS"},
    {0x149, "\xCA\xBCN"},
    {0xFB00, "FF"},
    {0xFB01, "FI"},
    {0xFB02, "FL"},
    {0xFB03, "FFI"},
    {0xFB04, "FFL"},
    {0xFB05, "ST"},
    {0xFB06, "ST"},
}};

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = REPLACEMENT;
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        append_utf8(out, REPLACEMENT);
    }
}

bool is_valid(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        if (decode(s, pos) == REPLACEMENT && pos == start + 1) return false;
    }
    return true;
}

std::string valid(std::string_view s) {
    if (is_valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for_each_code_point(s, [&](char32_t cp, std::size_t, std::size_t) { append_utf8(out, cp); });
    return out;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for_each_code_point(s, [&](char32_t cp, std::size_t, std::size_t) { out.push_back(cp); });
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

std::u16string to_u16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for_each_code_point(s, [&](char32_t cp, std::size_t, std::size_t) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    });
    return out;
}

std::string from_u16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = REPLACEMENT;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::size_t length(std::string_view s) {
    if (is_valid(s)) {
        // Every byte that is not a continuation byte starts one code point.
        return static_cast<std::size_t>(
            std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }
    std::size_t count = 0;
    for_each_code_point(s, [&](char32_t, std::size_t, std::size_t) { ++count; });
    return count;
}

std::string prefix(std::string_view s, std::size_t count) {
    const std::string checked = valid(s);
    std::size_t pos = 0;
    std::size_t taken = 0;
    while (pos < checked.size() && taken < count) {
        decode(checked, pos);
        ++taken;
    }
    return checked.substr(0, pos);
}

std::string suffix(std::string_view s, std::size_t count) {
    const std::string checked = valid(s);
    const std::size_t total = length(checked);
    if (count >= total) return checked;
    std::size_t pos = 0;
    for (std::size_t skipped = 0; skipped < total - count; ++skipped) decode(checked, pos);
    return checked.substr(pos);
}

bool is_space(char32_t cp) {
    static constexpr char32_t SPACES[] = {0x09, 0x0A, 0x0B, 0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,
                                          0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return (cp >= 0x2000 && cp <= 0x200A) || std::find(std::begin(SPACES), std::end(SPACES), cp) != std::end(SPACES);
}

std::string trim(std::string_view s) {
    const std::u32string cps = to_u32(s);
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && is_space(cps[begin])) ++begin;
    while (end > begin && is_space(cps[end - 1])) --end;
    return from_u32(std::u32string_view(cps).substr(begin, end - begin));
}

std::string lower(std::string_view s) {
    if (all_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const std::u32string cps = to_u32(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < cps.size(); ++i) append_lower(out, cps, i);
    return out;
}

std::string upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for_each_code_point(s, [&](char32_t cp, std::size_t, std::size_t) {
        for (const auto& e : UPPER_EXPANSIONS) {
            if (e.from == cp) {
                out += e.to;
                return;
            }
        }
        append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    });
    return out;
}

std::string fold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::string run;
    std::vector<utf8proc_int32_t> decomposed;
    // Canonical reordering only moves combining marks, and ASCII characters are all
    // starters, so each run of non-ASCII text can be decomposed on its own.
    auto flush = [&] {
        if (run.empty()) return;
        const std::string lowered = lower(run);
        decomposed.resize(lowered.size() * 4 + 8);
        for (;;) {
            const auto n = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(lowered.data()),
                                              static_cast<utf8proc_ssize_t>(lowered.size()), decomposed.data(),
                                              static_cast<utf8proc_ssize_t>(decomposed.size()), UTF8PROC_DECOMPOSE);
            if (n < 0) {  // cannot happen on valid input; keep the text rather than lose it
                out += lowered;
                break;
            }
            if (static_cast<std::size_t>(n) > decomposed.size()) {
                decomposed.resize(static_cast<std::size_t>(n));
                continue;
            }
            for (utf8proc_ssize_t i = 0; i < n; ++i) {
                if (utf8proc_category(decomposed[i]) != UTF8PROC_CATEGORY_MN)
                    append_utf8(out, static_cast<char32_t>(decomposed[i]));
            }
            break;
        }
        run.clear();
    };
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            flush();
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t cp = decode(s, pos);
        if (cp == REPLACEMENT && pos == start + 1)
            append_utf8(run, REPLACEMENT);
        else
            run.append(s.substr(start, pos - start));
    }
    flush();
    return out;
}

std::vector<std::string> references(std::string_view s) {
    static const Regex pattern(R"(\b(?=[A-Za-z0-9_-]*[A-Za-z])(?=[A-Za-z0-9_-]*\d)[A-Za-z0-9][A-Za-z0-9_-]{1,39}\b)");
    return pattern.find_all_text(s);
}

std::string casefold(std::string_view text) {
    const std::string repaired = is_valid(text) ? std::string(text) : valid(text);
    std::string out;
    out.reserve(repaired.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(repaired.data());
    const auto size = static_cast<utf8proc_ssize_t>(repaired.size());
    utf8proc_ssize_t i = 0;
    while (i < size) {
        // Most of a message is ASCII, whose folding is plain lower-casing.
        if (bytes[i] < 0x80) {
            const char c = static_cast<char>(bytes[i++]);
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            continue;
        }
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t width = utf8proc_iterate(bytes + i, size - i, &code_point);
        i += width > 0 ? width : 1;
        // Folding is context-free, so each code point folds on its own (at most 3 code points).
        utf8proc_int32_t folded[8];
        int boundclass = UTF8PROC_BOUNDCLASS_START;
        const utf8proc_ssize_t n = utf8proc_decompose_char(code_point, folded, 8, UTF8PROC_CASEFOLD, &boundclass);
        if (n < 0 || n > 8) {
            append_utf8(out, static_cast<char32_t>(code_point));
            continue;
        }
        for (utf8proc_ssize_t k = 0; k < n; ++k) append_utf8(out, static_cast<char32_t>(folded[k]));
    }
    return out;
}

}  // namespace tavrel::text
