/*
 * Checks a chat message against French question patterns in a fixed order: time, date, calendar,
 * location, then map. It answers the first match from the given local time and location, and
 * otherwise hands the message to the calculator. Patterns run on a case-folded copy, but the map
 * answer takes the place from the message as written, so its spelling is kept. Each regex is built
 * once as a function-local static.
 */
#include "web/exact_answers.h"

#include "base/regex.h"
#include "base/text.h"
#include "web/calculator.h"
#include "web/search_links.h"

namespace tavrel::web {
namespace {

// "." in these patterns must match any character, so that both apostrophes (and
// anything else) fit; hence the (?s).
const Regex& time_question() {
    // Patterns are lower-case because they only ever see case-folded text.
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
    // The lazy .*? stops at the first map keyword in the message.
    static const Regex r("(?s)^.*?\\b(?:carte|map|itin[eé]raire|o[uù] se trouve)\\b\\s*(?:de|vers|pour)?\\s*", true);
    return r;
}

std::string two_digits(int n) {
    // Assumes 0–99; 9 gives "09".
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

std::string strip_spaces_and_question_marks(std::string_view s) {
    // Only spaces and question marks are trimmed: "  Lyon ? " gives "Lyon". A message that is
    // nothing but these gives an empty string.
    const std::size_t begin = s.find_first_not_of(" ?");
    if (begin == std::string_view::npos) return {};
    const std::size_t end = s.find_last_not_of(" ?");
    return std::string(s.substr(begin, end - begin + 1));
}

std::optional<std::string> map_answer(std::string_view message, std::string_view location) {
    const std::vector<Regex::Match> lead = map_lead().find_all(message);
    // map_question matched the folded text, while this runs on the message as written. When it
    // finds nothing there, the whole message is taken as the place.
    const std::string_view rest = lead.empty() ? message : message.substr(lead.front().end);
    const std::string place = strip_spaces_and_question_marks(rest);
    if (place.empty()) return std::nullopt;
    // The registered location is added both to the displayed answer and to the search query.
    const std::string origin = location.empty() ? std::string() : " près de " + std::string(location);
    return "Voici la carte pour **" + place + "**" + origin + " : " + std::string(MAPS_SEARCH) +
           "?api=1&query=" + form_encode(place + origin);
}

}  // namespace

std::optional<std::string> exact_answer(std::string_view text, std::string_view location, const LocalTime& now) {
    // Invalid UTF-8 is made valid before any matching.
    const std::string message = text::is_valid(text) ? std::string(text) : text::valid(text);
    const std::string folded = text::casefold(message);
    // Order decides: a message asking both "quelle heure" and "carte" gets the time.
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
        // With no place left after the keyword, the message falls through to the calculator.
        if (auto answer = map_answer(message, location)) return answer;
    }
    return calculate(message);
}

std::optional<std::string> exact_answer(std::string_view text, std::string_view location) {
    return exact_answer(text, location, local_now());
}

}  // namespace tavrel::web
