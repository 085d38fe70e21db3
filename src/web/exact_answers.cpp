#include "web/exact_answers.h"

#include <utf8proc.h>

#include "base/regex.h"
#include "base/text.h"
#include "web/calculator.h"

namespace tavrel::web {
namespace {

// "." in these patterns must match any character, so that both apostrophes (and
// anything else) fit; hence the (?s).
const Regex& time_question() {
    static const Regex r("(?s)\\b(quelle heure|heure est-il|il est quelle heure)\\b");
    return r;
}
const Regex& date_question() {
    static const Regex r("(?s)\\b(quelle date|date d.aujourd.hui|quel jour|on est quel jour)\\b");
    return r;
}
const Regex& calendar_question() {
    static const Regex r("(?s)\\b(calendrier|jours du mois)\\b");
    return r;
}
const Regex& location_question() {
    static const Regex r("(?s)\\b(o[uù] suis-je|ma localisation|mon emplacement)\\b");
    return r;
}
const Regex& map_question() {
    static const Regex r("(?s)\\b(carte|map|itin[eé]raire|o[uù] se trouve)\\b");
    return r;
}
// The shortest beginning of the message as written that ends with a map keyword, with
// the white space and an optional de / vers / pour after it (not necessarily a whole
// word: "carte des magasins" leaves "s magasins").
const Regex& map_lead() {
    static const Regex r("(?s)^.*?\\b(?:carte|map|itin[eé]raire|o[uù] se trouve)\\b\\s*(?:de|vers|pour)?\\s*", true);
    return r;
}

std::string two_digits(int n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

std::string strip_spaces_and_question_marks(std::string_view s) {
    const std::size_t begin = s.find_first_not_of(" ?");
    if (begin == std::string_view::npos) return {};
    const std::size_t end = s.find_last_not_of(" ?");
    return std::string(s.substr(begin, end - begin + 1));
}

std::optional<std::string> map_answer(std::string_view message, std::string_view location) {
    const std::vector<Regex::Match> lead = map_lead().find_all(message);
    const std::string_view rest = lead.empty() ? message : message.substr(lead.front().end);
    const std::string place = strip_spaces_and_question_marks(rest);
    if (place.empty()) return std::nullopt;
    const std::string origin = location.empty() ? std::string() : " près de " + std::string(location);
    return "Voici la carte pour **" + place + "**" + origin + " : " + std::string(MAPS_SEARCH) +
           "?api=1&query=" + form_encode(place + origin);
}

}  // namespace

std::string casefold(std::string_view text) {
    const std::string valid = text::is_valid(text) ? std::string(text) : text::valid(text);
    std::string out;
    out.reserve(valid.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
    const auto size = static_cast<utf8proc_ssize_t>(valid.size());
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
            text::append_utf8(out, static_cast<char32_t>(code_point));
            continue;
        }
        for (utf8proc_ssize_t k = 0; k < n; ++k) text::append_utf8(out, static_cast<char32_t>(folded[k]));
    }
    return out;
}

std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> exact_answer(std::string_view text, std::string_view location, const LocalTime& now) {
    const std::string message = text::is_valid(text) ? std::string(text) : text::valid(text);
    const std::string folded = casefold(message);
    if (time_question().search(folded))
        return "Il est **" + two_digits(now.hour) + " h " + two_digits(now.minute) + "**.";
    if (date_question().search(folded)) return "Nous sommes le **" + french_date(now) + "**.";
    if (calendar_question().search(folded)) return "```\n" + month_calendar(now.year, now.month) + "```";
    if (location_question().search(folded)) {
        if (!location.empty()) return "Votre localisation enregistrée est **" + std::string(location) + "**.";
        return std::string(
            "Ajoutez votre ville dans Paramètres pour personnaliser l’heure, les cartes et les recherches locales.");
    }
    if (map_question().search(folded)) {
        if (auto answer = map_answer(message, location)) return answer;
    }
    return calculate(message);
}

std::optional<std::string> exact_answer(std::string_view text, std::string_view location) {
    return exact_answer(text, location, local_now());
}

}  // namespace tavrel::web
