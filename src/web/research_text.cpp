// The text side of web research: the trigger, the query, relevance, excerpts, the
// heating rule and the cleaning of answers. No network here.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "base/regex.h"
#include "base/text.h"
#include "web/research.h"
#include "web/sites.h"

namespace tavrel::web {
namespace {

// Every match of `pattern` replaced by `replacement`.
std::string replace_all(const Regex& pattern, std::string_view subject, std::string_view replacement) {
    // Copies the text between matches and puts the replacement in place of each match. With no
    // match, the subject comes back unchanged. For example, replacing matches of "[^a-z0-9]+" with
    // " " turns "ok, merci!" into "ok merci ".
    std::string out;
    std::size_t last = 0;
    for (const auto& m : pattern.find_all(subject)) {
        out.append(subject.substr(last, m.begin - last));
        out.append(replacement);
        last = m.end;
    }
    out.append(subject.substr(last));
    return out;
}

// Runs of 3 or more of a-z and 0-9.
std::vector<std::string> keywords_of(std::string_view s) {
    // Only lowercase ASCII letters and digits form runs, so callers fold first. Any other byte,
    // including each byte of a UTF-8 letter, ends a run. Example: "prix du 2x4 en bois" gives
    // prix, 2x4, bois; "du" and "en" are too short.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= '0' && s[j] <= '9'))) ++j;
        if (j - i >= 3) out.emplace_back(s.substr(i, j - i));
        i = j == i ? i + 1 : j;
    }
    return out;
}

// Counts the listed words found as substrings, so "bois" is found in "boisson". A word listed
// twice counts twice.
std::size_t occurring(const std::vector<std::string>& words, std::string_view haystack) {
    std::size_t n = 0;
    for (const auto& w : words)
        if (haystack.find(w) != std::string_view::npos) ++n;
    return n;
}

// A number as the heating rule reads it: digits, optionally "." or "," and digits.
std::optional<double> leading_number(std::string_view s) {
    // Skips to the first digit, so "hauteur de 9 pieds" reads 9. A decimal part needs a digit
    // after the separator: "12,5 pi2" reads 12.5, while "3." followed by a letter reads 3.
    std::size_t i = 0;
    while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == i) return std::nullopt;
    std::string number(s.substr(i, j - i));
    if (j + 1 < s.size() && (s[j] == '.' || s[j] == ',') && s[j + 1] >= '0' && s[j + 1] <= '9') {
        number += '.';
        ++j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') number += s[j++];
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// %g keeps six significant digits: 150 prints as "150" and 12.5 as "12.5".
std::string format_g(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Rounds to a whole number and puts a space before each group of three digits from the right, for
// example 1687.5 gives "1 688" and 12000 gives "12 000".
std::string grouped_watts(double watts) {
    const std::string digits = std::to_string(static_cast<long long>(std::nearbyint(watts)));
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

bool allowed_address(const std::unordered_set<std::string>& allowed, std::string_view address) {
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    return allowed.count(std::string(address)) > 0;
}

const Regex& citation() {
    static const Regex r(R"(\[[0-9]+\])");
    return r;
}

}  // namespace

// Lowers the text, then rewrites the two-byte UTF-8 ligatures œ and æ byte by byte before
// text::fold. Any other byte passes through unchanged.
std::string web_fold(std::string_view text_in) {
    std::string lowered = text::lower(text_in);
    std::string out;
    out.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        // œ is C5 93, æ is C3 A6.
        if (lowered[i] == '\xC5' && i + 1 < lowered.size() && lowered[i + 1] == '\x93') {
            out += "oe";
            ++i;
        } else if (lowered[i] == '\xC3' && i + 1 < lowered.size() && lowered[i + 1] == '\xA6') {
            out += "ae";
            ++i;
        } else {
            out += lowered[i];
        }
    }
    return text::fold(out);
}

// The checks run in order. Secret words always refuse, even on an explicit request. Document words
// refuse only when documents are attached and the request is not explicit, and the personal
// phrases and editing verbs refuse only when it is not explicit. Greetings always refuse. Anything
// left needs two words or an explicit request. For example, "meteo" is refused while "meteo
// montreal" is accepted.
bool should_research(std::string_view text_in, bool with_documents) {
    static const Regex secret(R"(\b(?:mot de passe|password|cle api|secret|token)\b)");
    static const Regex explicit_request(R"(\b(?:google|internet|web|recherche en ligne)\b)");
    static const Regex document_words(
        R"(\b(?:document|documents|fichier|fichiers|grille|inventaire|excel|pdf|commande|resume|analyse)\b)");
    static const Regex social_names(R"(\b(?:tavrel|assistant)\b)");
    static const Regex not_alnum("[^a-z0-9]+");
    static const Regex greeting(
        "^(?:(?:salut|bonjour|merci|ok|okay|allo|bonsoir)"
        "(?: (?:ca va|comment vas tu|comment allez vous|a toi|beaucoup|encore))*"
        "|ca va|comment vas tu|comment allez vous|qui es tu|presente toi)$");
    static const Regex editing(R"(^\s*(?:(?:reformule|traduis|corrige|redige)\b|resume ce texte))");

    const std::string folded = web_fold(text_in);
    if (secret.search(folded)) return false;
    const bool is_explicit = explicit_request.search(folded);
    if (with_documents && !is_explicit && document_words.search(folded)) return false;
    if (!is_explicit) {
        for (std::string_view phrase : {"mon fichier", "notre inventaire", "mes documents", "mon compte", "mes taches"})
            if (folded.find(phrase) != std::string::npos) return false;
    }
    // Removing the names and the punctuation before matching lets "Bonjour Tavrel !" reduce to
    // "bonjour", which the anchored greeting pattern accepts. The trim is needed because of those
    // anchors.
    const std::string social = text::trim(replace_all(not_alnum, replace_all(social_names, folded, ""), " "));
    if (greeting.search(social)) return false;
    if (!is_explicit && editing.search(folded)) return false;
    std::size_t words = 0;
    bool in_word = false;
    for (char32_t c : text::to_u32(folded)) {
        const bool space = text::is_space(c);
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words >= 2 || is_explicit;
}

bool heating(std::string_view text_in) {
    static const Regex words(R"(\b(?:plinthe|chauffage|chauffer|baseboard|heating)\b)");
    return words.search(web_fold(text_in));
}

// Emails and web addresses are removed before anything else. A heating question gets the fixed
// heating query. Otherwise the folded word runs, minus stop words, are joined by spaces and cut to
// 250 characters. Example: "Combien de calories dans une pomme ?" gives "calories pomme". If no
// word survives, the cleaned, unfolded text cut to 200 characters is used instead.
std::string query_for(std::string_view text_in) {
    static const Regex personal(R"(\S+@\S+|https?://\S+)");
    static const Regex runs(R"([\w².-]+)");
    static const std::unordered_set<std::string_view> STOP_WORDS = {
        "est-ce",  "a",        "c",        "d",        "j",        "l",        "m",         "s",       "y",
        "au",      "ce",       "de",       "du",       "en",       "et",       "il",        "je",      "la",
        "le",      "me",       "ne",       "qu",       "tu",       "un",       "aux",       "des",     "dis",
        "dit",     "est",      "les",      "moi",      "pas",      "que",      "qui",       "sur",     "svp",
        "une",     "avec",     "dans",     "elle",     "faut",     "nous",     "peut",      "peux",    "pour",
        "quel",    "quoi",     "sans",     "sert",     "veux",     "vous",     "avoir",     "donne",   "faire",
        "quels",   "total",    "besoin",   "google",   "nombre",   "quelle",   "savoir",    "combien", "comment",
        "quelles", "explique", "internet", "pourquoi", "quantite", "voudrais", "recherche",
    };
    const std::string cleaned = replace_all(personal, text::valid(text_in), "");
    if (heating(cleaned)) return std::string(HEATING_QUERY);
    const std::string folded = web_fold(cleaned);
    std::string query;
    for (const auto& m : runs.find_all(folded)) {
        const std::string_view word = std::string_view(folded).substr(m.begin, m.end - m.begin);
        if (STOP_WORDS.count(word)) continue;
        if (!query.empty()) query += ' ';
        query += word;
    }
    query = text::prefix(query, 250);
    if (query.empty()) return text::prefix(cleaned, 200);
    return query;
}

// Suffixes are a plain ends_with on the host, while the domains go through host_within. A URL
// whose host cannot be read is never authoritative.
bool authoritative(std::string_view url) {
    const std::string host = url_host(url);
    if (host.empty()) return false;
    for (auto suffix : AUTHORITATIVE_SUFFIXES)
        if (host.ends_with(suffix)) return true;
    for (auto domain : AUTHORITATIVE_DOMAINS)
        if (host_within(host, domain)) return true;
    return false;
}

// Keeps https links only, drops exact duplicates, and requires query keywords in the folded title
// and URL. An authoritative link needs one keyword; any other link needs two, or all of them when
// the query has fewer. Example: with keywords calories and pomme, an unlisted site titled "Pomme"
// has only one and is dropped. Authoritative links then move first, and at most five are kept.
std::vector<SearchLink> filter_results(const std::vector<SearchLink>& results, std::string_view query) {
    const std::vector<std::string> keywords = keywords_of(web_fold(query));
    std::vector<SearchLink> kept;
    std::unordered_set<std::string> seen;
    for (const auto& link : results) {
        if (!link.url.starts_with("https://") || seen.count(link.url)) continue;
        const bool trusted = authoritative(link.url);
        const std::size_t needed = trusted ? 1 : std::min<std::size_t>(2, keywords.size());
        if (occurring(keywords, web_fold(link.title + " " + link.url)) < needed) continue;
        seen.insert(link.url);
        kept.push_back(link);
    }
    std::stable_partition(kept.begin(), kept.end(), [](const SearchLink& l) { return authoritative(l.url); });
    if (kept.size() > 5) kept.resize(5);
    return kept;
}

// Scores overlapping windows of the page. Each window earns one point per keyword found, 20 per
// quantity with an energy or power unit, and 100 for the 1.25 W guideline on a heating question.
// The three best windows are joined in score order and cut to the limit.
std::string excerpt(std::string_view page, std::string_view question, std::size_t limit) {
    static const Regex quantity(R"([0-9]+(?:[.,][0-9]+)?\s*(?:kcal|calories|calorie|watts|watt|w)\b)", true);
    static const Regex guideline(R"(1[.,]25\s*w)", true);
    std::vector<std::string> words = keywords_of(query_for(question));
    const bool about_heating = heating(question);
    if (about_heating) {
        for (const char* w :
             {"1.25", "pied", "watt", "cubic", "power", "calcul", "calculate", "isolation", "puissance", "insulation"})
            words.emplace_back(w);
    }
    const std::u32string all = text::to_u32(text::valid(page));
    struct Block {
        std::string text;
        long score;
    };
    std::vector<Block> blocks;
    // Windows are 700 characters long and start every 550, so neighbours share 150. A
    // 1500-character page gives windows at 0, 550 and 1100, the last one 400 characters long. The
    // start == 0 test yields one empty window for an empty page.
    for (std::size_t start = 0; start == 0 || start < all.size(); start += 550) {
        std::string block = text::from_u32(std::u32string_view(all).substr(start, 700));
        long score = static_cast<long>(occurring(words, web_fold(block)));
        score += 20 * static_cast<long>(quantity.find_all(block).size());
        if (about_heating && guideline.search(block)) score += 100;
        blocks.push_back({std::move(block), score});
        if (all.empty()) break;
    }
    // The sort is stable, so windows with equal scores keep their page order.
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.score > b.score; });
    std::string joined;
    for (std::size_t i = 0; i < blocks.size() && i < 3; ++i) {
        if (i > 0) joined += '\n';
        joined += blocks[i].text;
    }
    return text::prefix(joined, limit);
}

// Sources are numbered from 1 in result.sources order, which is the numbering clean_answer accepts
// for citations. The whole text is cut to 4500 characters, so the last excerpts may be shortened.
std::string context(const ResearchResult& result) {
    std::string out;
    for (std::size_t i = 0; i < result.sources.size(); ++i) {
        const WebSource& s = result.sources[i];
        if (i > 0) out += "\n\n";
        out += "SOURCE [" + std::to_string(i + 1) + "] " + s.title + "\nURL : " + s.url + "\nConsultée : " + s.read_at +
               "\n" + s.excerpt;
    }
    return text::prefix(out, 4500);
}

// Answers only when every test passes: the question is about heating, states an area and asks
// about power, and the heating source was read with the 1.25 W guideline in its excerpt. The
// ceiling defaults to 8 feet. Example: 150 square feet gives 150 × 8 × 1.25 = 1500 W, shown as "1
// 500". With a 9-foot ceiling it is 1687.5, shown as "1 688".
std::optional<std::string> heating_answer(std::string_view question, const ResearchResult& result) {
    static const Regex area_pattern(
        R"([0-9]+(?:[.,][0-9]+)?\s*(?:pieds?\s*carres?|pi\s*(?:2|²)|p2|sq\.?\s*ft|square feet))");
    static const Regex height_pattern(
        R"((?:plafond|hauteur)\s*(?:est de|de|:)?\s*[0-9]+(?:[.,][0-9]+)?\s*(?:pieds?|pi\b))");
    static const Regex guideline(R"(1[.,]25\s*w)", true);
    static const Regex power_words(R"(\b(?:w|watt|watts|puissance|chauffer|dimensionner)\b)");

    const std::string folded = web_fold(question);
    if (!heating(question)) return std::nullopt;
    const auto areas = area_pattern.find_all(folded);
    if (areas.empty()) return std::nullopt;
    const bool read = std::any_of(result.sources.begin(), result.sources.end(), [](const WebSource& s) {
        return s.url == HEATING_SOURCE && guideline.search(s.excerpt);
    });
    if (!read) return std::nullopt;
    if (!power_words.search(folded) && folded.find("chauffage necessaire") == std::string::npos) return std::nullopt;

    const auto area = leading_number(std::string_view(folded).substr(areas[0].begin, areas[0].end - areas[0].begin));
    double height = 8;
    const auto heights = height_pattern.find_all(folded);
    const bool height_stated = !heights.empty();
    if (height_stated) {
        const auto h =
            leading_number(std::string_view(folded).substr(heights[0].begin, heights[0].end - heights[0].begin));
        // A stated height that cannot be read cancels the answer rather than falling back to 8
        // feet.
        if (!h) return std::nullopt;
        height = *h;
    }
    if (!area || !(*area > 0 && *area < 100000) || !(height > 0 && height < 100)) return std::nullopt;

    const double watts = *area * height * 1.25;
    const std::string a = format_g(*area), h = format_g(height), w = grouped_watts(watts);
    std::string out = "Pour " + a + " pi², compte environ " + w +
                      " W de chauffage au total, en estimation préliminaire avec un plafond de " + h + " pieds.";
    out += "\n\nCalcul : " + a + " pi² × " + h + " pi × 1,25 W/pi³ = " + w +
           " W. Stelpro donne ce repère pour des besoins standards ; ce n’est pas un calcul détaillé des pertes de "
           "chaleur. [1]";
    out +=
        "\n\nCette puissance totale peut être répartie entre plusieurs plinthes. L’isolation, les fenêtres, les "
        "murs extérieurs et le climat peuvent changer le besoin. Le circuit et le thermostat doivent aussi être "
        "dimensionnés pour la charge.";
    out += "\n\n";
    // The ceiling question is asked only when the 8-foot default was used.
    if (!height_stated) out += "Ton plafond fait bien 8 pieds ? ";
    out += "La pièce est-elle bien isolée, et combien a-t-elle de fenêtres ou de murs extérieurs ?";
    return out;
}

// Works in passes. First, Markdown links to unread addresses are reduced to their labels. Then any
// line holding a bare unread address is dropped whole. With no sources, citations and bibliography
// heading lines are also removed. Last, a citation [n] stays only if n is between 1 and the number
// of sources.
std::string clean_answer(std::string_view answer_in, const std::vector<WebSource>& sources) {
    static const Regex markdown_link(R"(\[[^\]]*\]\(https?://[^)\s]+\))");
    static const Regex address(R"(https?://[^\s<>]+)");
    static const Regex bibliography(R"(^\s*(?:sources?|references?|bibliographie)\s*:)", true);

    std::unordered_set<std::string> allowed;
    for (const auto& s : sources) {
        std::string_view u = s.url;
        while (!u.empty() && u.back() == '/') u.remove_suffix(1);
        allowed.emplace(u);
    }
    const std::string answer = text::valid(answer_in);

    // Markdown links to an address that was not read keep only their label.
    std::string relinked;
    std::size_t last = 0;
    for (const auto& m : markdown_link.find_all(answer)) {
        const std::string_view link = std::string_view(answer).substr(m.begin, m.end - m.begin);
        const std::size_t split = link.find("](");
        const std::string_view label = link.substr(1, split - 1);
        const std::string_view target = link.substr(split + 2, link.size() - split - 3);
        relinked.append(answer, last, m.begin - last);
        relinked.append(allowed_address(allowed, target) ? link : label);
        last = m.end;
    }
    relinked.append(answer, last);

    std::vector<std::string> lines;
    std::size_t start = 0;
    // Using <= also processes the text after the last newline, even when it is empty.
    while (start <= relinked.size()) {
        const std::size_t end = std::min(relinked.find('\n', start), relinked.size());
        std::string line = relinked.substr(start, end - start);
        start = end + 1;
        bool keep = true;
        for (const auto& m : address.find_all(line)) {
            std::string_view a = std::string_view(line).substr(m.begin, m.end - m.begin);
            while (!a.empty() && std::string_view(".,;)/").find(a.back()) != std::string_view::npos) a.remove_suffix(1);
            if (!allowed.count(std::string(a))) keep = false;
        }
        if (!keep) continue;
        if (sources.empty()) {
            line = replace_all(citation(), line, "");
            if (bibliography.search(web_fold(line))) continue;
        }
        lines.push_back(std::move(line));
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    joined = text::trim(joined);

    std::string out;
    last = 0;
    for (const auto& m : citation().find_all(joined)) {
        // The digits between the brackets are read as a number, then checked against the number of
        // sources.
        const auto n = leading_number(std::string_view(joined).substr(m.begin + 1, m.end - m.begin - 2));
        const bool valid = n && *n >= 1 && *n <= static_cast<double>(sources.size());
        out.append(joined, last, m.begin - last);
        if (valid) out.append(joined, m.begin, m.end - m.begin);
        last = m.end;
    }
    out.append(joined, last);
    return out;
}

}  // namespace tavrel::web
