#include "tasks/describe.h"

#include <cstdint>

#include <utf8proc.h>

#include "base/refusal.h"
#include "base/text.h"

namespace tavrel::tasks {
namespace {

constexpr std::string_view UNREADABLE_KEY = "Une touche enregistrée est illisible.";

// Python's str.isprintable: every "Other" and "Separator" category is invisible,
// except the ordinary space.
bool printable(char32_t code_point) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP: return false;
        case UTF8PROC_CATEGORY_ZS: return code_point == U' ';
        default: return true;
    }
}

void append_hex(std::string& out, std::uint32_t value, int digits) {
    constexpr std::string_view HEX = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

std::string launched(const json::Object& step) {
    if (json::present(step, "application") != nullptr) return json::text(step, "application");
    if (json::present(step, "path") != nullptr) return json::text(step, "path");
    return "application";
}

std::string keys(const json::Object& step) {
    std::string joined;
    const json::Array* codes = json::array(step, "keys");
    if (codes == nullptr) return joined;
    for (const json::Value& code : *codes) {
        const auto number = json::as_integer(code);
        if (!number) throw Refusal(std::string(UNREADABLE_KEY));
        if (!joined.empty()) joined += '+';
        joined += std::to_string(*number);
    }
    return joined;
}

}  // namespace

std::string quoted_text(std::string_view text) {
    const std::u32string code_points = text::to_u32(text);
    const bool has_single = code_points.find(U'\'') != std::u32string::npos;
    const bool has_double = code_points.find(U'"') != std::u32string::npos;
    const char32_t quote = has_single && !has_double ? U'"' : U'\'';

    std::string out;
    out.reserve(text.size() + 2);
    out += static_cast<char>(quote);
    for (char32_t c : code_points) {
        if (c == quote || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (printable(c)) {
            text::append_utf8(out, c);
        } else if (c < 0x100) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c < 0x10000) {
            out += "\\u";
            append_hex(out, c, 4);
        } else {
            out += "\\U";
            append_hex(out, c, 8);
        }
    }
    out += static_cast<char>(quote);
    return out;
}

std::string describe(const json::Object& step) {
    const std::string kind = json::text(step, "kind");
    if (kind == "launch") return "Ouvrir " + launched(step);
    if (kind == "text") return "Saisir " + quoted_text(json::text(step, "text"));
    if (kind == "click") {
        const bool twice = json::integer(step, "click_count", 1) == 2;
        return std::string(twice ? "Double-clic" : "Clic") + " " + json::text(step, "button") + " à (" +
               std::to_string(json::integer(step, "x")) + ", " + std::to_string(json::integer(step, "y")) + ")";
    }
    if (kind == "scroll") return "Défilement : " + std::to_string(json::integer(step, "delta"));
    return "Raccourci/touche : " + keys(step);
}

}  // namespace tavrel::tasks
