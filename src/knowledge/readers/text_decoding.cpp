/*
 * Returns valid UTF-8 unchanged, minus a leading byte-order mark. Any other input is read byte by
 * byte as Windows-1252: ASCII is copied, 0x80 to 0x9F go through the table, and 0xA0 to 0xFF
 * become the code point of the same value. A byte the table leaves at 0 refuses the whole file.
 */
#include "knowledge/readers/text_decoding.h"

#include "base/refusal.h"
#include "base/text.h"

namespace tavrel::knowledge {
namespace {

// Windows-1252 from 0x80 to 0x9F; 0 marks the undefined bytes.
constexpr char32_t CP1252_HIGH[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string decode_text(std::string_view bytes) {
    std::string_view body = bytes;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    if (text::is_valid(body)) return std::string(body);
    std::string out;
    // Every byte of 0x80 or above takes at least two UTF-8 bytes, so half again is a starting
    // size, not a bound.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
            continue;
        }
        // For example, byte 0xE9 becomes U+00E9 and is appended as two UTF-8 bytes.
        const char32_t cp = b < 0xA0 ? CP1252_HIGH[b - 0x80] : b;
        if (cp == 0) throw Refusal("Encodage du texte non reconnu : enregistrez le fichier en UTF-8.");
        text::append_utf8(out, cp);
    }
    return out;
}

}  // namespace tavrel::knowledge
