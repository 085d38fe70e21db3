/*
 * Reads comma-separated and plain-text files after decode_text. read_csv guesses a dialect from a
 * sample, first from quoted fields and then from how often each candidate delimiter appears on
 * each line, both in the manner of Python's csv.Sniffer. It then feeds the whole text to
 * CsvParser, which emits each non-empty record as "ligne N" with its fields joined by " ; ".
 * read_lines splits the text at line breaks and emits every non-blank line under its line number.
 */
#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "base/text.h"
#include "knowledge/readers/readers.h"
#include "knowledge/readers/text_decoding.h"

namespace tavrel::knowledge {
namespace {

// Counted in code points of the decoded text, not in bytes.
constexpr std::size_t SAMPLE_CHARACTERS = 8192;
// Only these may become the delimiter; other delimiting characters found by the quote guess are
// ignored.
constexpr std::u32string_view CANDIDATES = U",;\t";

// Every non-ASCII code point counts as a word character, so accented letters never delimit.
bool is_word(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool is_quote(char32_t c) {
    return c == '"' || c == '\'';
}
// ',', ';', ' ' and '|' may delimit; letters, digits, quotes and newlines may not.
bool may_delimit(char32_t c) {
    return !is_word(c) && c != '\n' && !is_quote(c);
}

struct Dialect {
    char32_t delimiter = ',';
    char32_t quote = '"';
    bool doublequote = true;
    bool skip_initial_space = false;
};

// Whether some field of the sample, between delimiters, holds three quotes with only
// non-word characters outside the outer ones: the sign of doubled quotes.
bool has_doubled_quotes(std::u32string_view sample, char32_t delimiter, char32_t quote) {
    // Fields end at newlines and at the delimiter, or at newlines only when it is 0. A field made
    // of a quote, say, two quotes, hi and three quotes has six quotes with nothing outside them,
    // so it counts; a field "a", a quote, "b", a quote, "c", a quote has a word character before
    // its first quote, so it does not.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= sample.size(); ++i) {
        // i equal to the size also closes the last field.
        if (i < sample.size() && sample[i] != '\n' && (delimiter == 0 || sample[i] != delimiter)) continue;
        const std::u32string_view field = sample.substr(start, i - start);
        start = i + 1;
        const auto first = field.find(quote);
        const auto last = field.rfind(quote);
        if (first == std::u32string_view::npos) continue;
        std::size_t quotes = 0;
        for (char32_t c : field) quotes += c == quote;
        if (quotes < 3) continue;
        bool plain = true;
        for (std::size_t k = 0; k < first; ++k) plain = plain && !is_word(field[k]);
        for (std::size_t k = last + 1; k < field.size(); ++k) plain = plain && !is_word(field[k]);
        if (plain) return true;
    }
    return false;
}

// The first way of Python's csv.Sniffer: quoted fields next to a delimiter. Tries its
// four shapes in turn and keeps the first that matches anywhere.
bool guess_from_quotes(std::u32string_view s, Dialect& dialect, bool& found_delimiter) {
    struct Found {
        char32_t quote;
        char32_t delimiter;  // 0 when the shape has none
        bool space;
    };
    const std::size_t n = s.size();
    // Reads past the end as 0, which is never a quote, a newline or a delimiter that has been
    // seen.
    auto at = [&](std::size_t i) -> char32_t { return i < n ? s[i] : 0; };
    auto line_start = [&](std::size_t i) { return i == 0 || s[i - 1] == '\n'; };
    std::vector<Found> found;
    // Shape 1 is delimiter, optional space, quoted text, delimiter; shape 2 is a quote at a line
    // start, then a delimiter after the closing quote; shape 3 is delimiter, quoted text, end of
    // line; shape 4 is a whole line quoted. Later shapes are tried only when the earlier ones
    // found nothing.
    for (int shape = 1; shape <= 4 && found.empty(); ++shape) {
        std::size_t i = 0;
        while (i < n) {
            std::size_t quote_at = n;
            char32_t delimiter = 0;
            bool space = false;
            if (shape == 1 || shape == 3) {
                if (!may_delimit(s[i])) {
                    ++i;
                    continue;
                }
                delimiter = s[i];
                if (at(i + 1) == ' ' && is_quote(at(i + 2))) {
                    space = true;
                    quote_at = i + 2;
                } else if (is_quote(at(i + 1))) {
                    quote_at = i + 1;
                }
            } else {
                if (line_start(i) && is_quote(s[i]))
                    quote_at = i;
                else if (s[i] == '\n' && is_quote(at(i + 1)))
                    quote_at = i + 1;
            }
            if (quote_at >= n) {
                ++i;
                continue;
            }
            const char32_t q = s[quote_at];
            std::size_t end = 0;
            // The first matching quote of the same kind closes the field; quotes that fail the
            // shape's test are skipped.
            for (std::size_t j = quote_at + 1; j < n && end == 0; ++j) {
                if (s[j] != q) continue;
                const char32_t next = at(j + 1);
                if (shape == 1 && j + 1 < n && next == delimiter) {
                    end = j + 2;
                } else if (shape == 2 && j + 1 < n && may_delimit(next)) {
                    delimiter = next;
                    space = at(j + 2) == ' ';
                    end = j + 2 + (space ? 1 : 0);
                } else if ((shape == 3 || shape == 4) && (j + 1 == n || next == '\n')) {
                    end = j + 1;
                }
            }
            if (end == 0) {
                ++i;
                continue;
            }
            found.push_back({q, shape == 4 ? char32_t{0} : delimiter, space});
            // Scanning resumes after the match, so matches never overlap.
            i = end;
        }
    }
    if (found.empty()) return false;
    // Ties go to the earliest seen, because best replaces only on a strictly higher count.
    std::vector<std::pair<char32_t, int>> quotes, delimiters;  // in order of first sight
    int spaces = 0;
    auto count = [](std::vector<std::pair<char32_t, int>>& v, char32_t c) {
        for (auto& [k, n] : v)
            if (k == c) return void(++n);
        v.emplace_back(c, 1);
    };
    for (const auto& f : found) {
        count(quotes, f.quote);
        // A delimiter outside the candidates is not counted, which leaves the delimiter to the
        // frequency guess.
        if (f.delimiter != 0 && CANDIDATES.find(f.delimiter) != std::u32string_view::npos)
            count(delimiters, f.delimiter);
        if (f.space && f.delimiter != 0) ++spaces;
    }
    auto best = [](const std::vector<std::pair<char32_t, int>>& v) {
        auto b = v.front();
        for (const auto& e : v)
            if (e.second > b.second) b = e;
        return b;
    };
    dialect.quote = best(quotes).first;
    char32_t delimiter = 0;
    if (!delimiters.empty()) {
        const auto [d, n] = best(delimiters);
        delimiter = d;
        // The initial space is skipped only if every match with a delimiter had one; with three
        // matches of ", " plus a quote, n and spaces are both 3.
        dialect.skip_initial_space = n == spaces;
    }
    dialect.doublequote = has_doubled_quotes(s, delimiter, dialect.quote);
    dialect.delimiter = delimiter;
    found_delimiter = delimiter != 0;
    return true;
}

// Search restarts one past each hit, so overlapping occurrences all count.
std::size_t count_in(std::u32string_view line, std::u32string_view what) {
    std::size_t n = 0;
    for (std::size_t pos = line.find(what); pos != std::u32string_view::npos; pos = line.find(what, pos + 1)) ++n;
    return n;
}

// The second way of csv.Sniffer: a candidate that appears the same number of times on
// (nearly) every line, looked for over growing blocks of ten lines.
char32_t guess_from_frequencies(std::u32string_view sample, bool& skip_initial_space) {
    // Only '\n' splits lines here, and empty lines are dropped.
    std::vector<std::u32string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= sample.size(); ++i) {
        if (i < sample.size() && sample[i] != '\n') continue;
        if (i > start) lines.push_back(sample.substr(start, i - start));
        start = i + 1;
    }
    // With no lines, chunk is 0, the loop below never runs, and 0 is returned; skip_for therefore
    // reads lines[0] only when it exists.
    const std::size_t chunk = std::min<std::size_t>(10, lines.size());
    // Counts accumulate over all blocks read so far; they are not reset per block.
    std::array<std::vector<std::pair<std::size_t, int>>, 3> frequencies;  // per candidate: (count in a line, lines)
    std::vector<std::pair<char32_t, std::pair<std::size_t, int>>> delims;
    // True when every occurrence of d on the first line is followed by a space, as in "a, b, c".
    auto skip_for = [&](char32_t d) {
        const char32_t pair[] = {d, ' '};
        return count_in(lines[0], std::u32string_view(&d, 1)) == count_in(lines[0], std::u32string_view(pair, 2));
    };
    // Candidates in code point order, as the sniffer walks the ASCII table.
    const std::array<char32_t, 3> order{'\t', ',', ';'};
    int iteration = 0;
    for (std::size_t begin = 0, end = chunk; begin < lines.size(); begin = end, end += chunk) {
        ++iteration;
        for (std::size_t l = begin; l < std::min(end, lines.size()); ++l) {
            for (std::size_t c = 0; c < order.size(); ++c) {
                const std::size_t f = count_in(lines[l], std::u32string_view(&order[c], 1));
                auto& table = frequencies[c];
                bool known = false;
                for (auto& [freq, n] : table)
                    if (freq == f) known = true, ++n;
                if (!known) table.emplace_back(f, 1);
            }
        }
        std::vector<std::pair<char32_t, std::pair<std::size_t, int>>> modes;
        for (std::size_t c = 0; c < order.size(); ++c) {
            const auto& table = frequencies[c];
            // A candidate that has appeared on no line so far is not considered.
            if (table.size() == 1 && table[0].first == 0) continue;
            // The mode is the most common count per line; its score is its lines minus all other
            // lines. With 9 lines of two commas and 1 with none, the mode (2, 9) scores 8.
            auto mode = table.front();
            for (const auto& e : table)
                if (e.second > mode.second) mode = e;
            int others = 0;
            bool skipped = false;
            for (const auto& e : table) {
                if (!skipped && e == mode) {
                    skipped = true;
                    continue;
                }
                others += e.second;
            }
            modes.push_back({order[c], {mode.first, mode.second - others}});
        }
        // The number of lines read so far, which is the denominator of the share.
        const double total = static_cast<double>(std::min(chunk * static_cast<std::size_t>(iteration), lines.size()));
        double consistency = 1.0;
        // The threshold falls from 1.0 toward 0.9 until some candidate reaches it; a share of 8
        // out of 10 never does.
        while (delims.empty() && consistency >= 0.9) {
            for (const auto& [k, v] : modes)
                if (v.first > 0 && v.second > 0 && v.second / total >= consistency) delims.push_back({k, v});
            consistency -= 0.01;
        }
        // Exactly one candidate ends the search. With several, later blocks add nothing, because
        // delims is no longer empty, and the preference order below decides.
        if (delims.size() == 1) {
            skip_initial_space = skip_for(delims[0].first);
            return delims[0].first;
        }
    }
    if (delims.empty()) return 0;
    for (char32_t preferred : {U',', U'\t', U';'}) {
        for (const auto& d : delims) {
            if (d.first == preferred) {
                skip_initial_space = skip_for(preferred);
                return preferred;
            }
        }
    }
    return 0;
}

// The quote guess may set the quote, doubling, the delimiter and the space rule. When it finds no
// candidate delimiter, the frequencies decide. If they fail too, every setting returns to the
// defaults, including a quote the first guess found.
Dialect sniff(std::u32string_view sample) {
    Dialect dialect;
    bool found = false;
    const bool quoted = guess_from_quotes(sample, dialect, found);
    if (!quoted) {
        dialect.quote = '"';
        dialect.doublequote = false;
    }
    if (!found) {
        bool skip = false;
        const char32_t d = guess_from_frequencies(sample, skip);
        if (d == 0) return Dialect{};  // undetermined: plain comma-separated values
        dialect.delimiter = d;
        dialect.skip_initial_space = skip;
    }
    return dialect;
}

// Python's csv reader (not strict) fed lines that end at "\n", "\r" or "\r\n".
class CsvParser {
public:
    CsvParser(const Dialect& d, Extraction& out) : d_(d), out_(out) {}

    // Each line is fed with its own terminator and then EOL. A record ends only when EOL leaves
    // the parser in START_RECORD, so a newline inside quotes carries the record on to the next
    // line, with the newline kept in the field.
    void run(std::u32string_view text) {
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t end = i;
            while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
            if (end < text.size()) end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
            for (std::size_t k = i; k < end; ++k) feed(text[k]);
            feed(EOL);
            if (state_ == START_RECORD) emit();
            i = end;
        }
        // Input that ends inside quotes still yields its last field and record.
        if (!field_.empty() || state_ == IN_QUOTED_FIELD) {
            save_field();
            emit();
        }
    }

private:
    // Above the Unicode range, so it can never equal a decoded character.
    static constexpr char32_t EOL = 0xFFFFFFFF;
    enum State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED_FIELD, QUOTE_IN_QUOTED_FIELD, EAT_CRNL };

    void save_field() {
        fields_.push_back(text::from_u32(field_));
        field_.clear();
    }
    // Every record, even an empty one, advances the number: "a,b", a blank line and "c" give
    // "ligne 1" and "ligne 3", and a record spanning lines counts once.
    void emit() {
        ++row_;
        if (fields_.empty()) return;
        std::string joined;
        for (std::size_t k = 0; k < fields_.size(); ++k) {
            if (k > 0) joined += " ; ";
            joined += fields_[k];
        }
        fields_.clear();
        out_.add("ligne " + std::to_string(row_), joined);
    }

    void feed(char32_t c) {
        const bool newline = c == '\n' || c == '\r';
        switch (state_) {
            case START_RECORD:
                if (c == EOL) return;
                if (newline) {
                    state_ = EAT_CRNL;
                    return;
                }
                state_ = START_FIELD;
                // The first character of a record is handled as the start of a field.
                [[fallthrough]];
            case START_FIELD:
                if (newline || c == EOL) {
                    save_field();
                    state_ = c == EOL ? START_RECORD : EAT_CRNL;
                } else if (c == d_.quote) {
                    state_ = IN_QUOTED_FIELD;
                } else if (c == ' ' && d_.skip_initial_space) {
                } else if (c == d_.delimiter) {
                    save_field();
                } else {
                    field_.push_back(c);
                    state_ = IN_FIELD;
                }
                break;
            case IN_FIELD:
                if (newline || c == EOL) {
                    save_field();
                    state_ = c == EOL ? START_RECORD : EAT_CRNL;
                } else if (c == d_.delimiter) {
                    save_field();
                    state_ = START_FIELD;
                } else {
                    field_.push_back(c);
                }
                break;
            case IN_QUOTED_FIELD:
                // EOL inside quotes is ignored, because the line's newline characters have already
                // been added to the field.
                if (c == EOL) {
                } else if (c == d_.quote) {
                    // Without doubling, a quote ends the quoting and the rest is read as plain
                    // field text.
                    state_ = d_.doublequote ? QUOTE_IN_QUOTED_FIELD : IN_FIELD;
                } else {
                    field_.push_back(c);
                }
                break;
            case QUOTE_IN_QUOTED_FIELD:
                if (c == d_.quote) {
                    field_.push_back(c);
                    state_ = IN_QUOTED_FIELD;
                } else if (c == d_.delimiter) {
                    save_field();
                    state_ = START_FIELD;
                } else if (newline || c == EOL) {
                    save_field();
                    state_ = c == EOL ? START_RECORD : EAT_CRNL;
                } else {
                    field_.push_back(c);
                    state_ = IN_FIELD;
                }
                break;
            // The '\n' of a "\r\n" ending lands here and is dropped until EOL.
            case EAT_CRNL:
                if (c == EOL) state_ = START_RECORD;
                break;
        }
    }

    Dialect d_;
    Extraction& out_;
    State state_ = START_RECORD;
    std::u32string field_;
    std::vector<std::string> fields_;
    std::int64_t row_ = 0;
};

}  // namespace

Extraction read_csv(std::string_view bytes) {
    const std::u32string content = text::to_u32(decode_text(bytes));
    // Only a prefix is sniffed, but the whole text is parsed.
    const Dialect dialect = sniff(std::u32string_view(content).substr(0, SAMPLE_CHARACTERS));
    Extraction out;
    CsvParser(dialect, out).run(content);
    return out;
}

// Lines are counted whether or not they are blank, so each label matches the file's line number,
// while blank and whitespace-only lines are skipped.
Extraction read_lines(std::string_view bytes) {
    const std::string content = decode_text(bytes);
    Extraction out;
    std::int64_t line = 0;
    std::size_t start = 0;
    std::size_t pos = 0;
    auto finish = [&](std::size_t end) {
        ++line;
        const std::string_view piece(content.data() + start, end - start);
        if (!text::trim(piece).empty()) out.add("ligne " + std::to_string(line), piece);
    };
    while (pos < content.size()) {
        const auto b = static_cast<unsigned char>(content[pos]);
        std::size_t width = 0;  // bytes of a line break at pos, 0 when none
        // "\r\n" is one break, not two.
        if (b == '\r') {
            width = pos + 1 < content.size() && content[pos + 1] == '\n' ? 2 : 1;
        } else if (b == '\n' || b == 0x0B || b == 0x0C || b == 0x1C || b == 0x1D || b == 0x1E) {
            width = 1;
        } else if (b == 0xC2 && pos + 1 < content.size() && static_cast<unsigned char>(content[pos + 1]) == 0x85) {
            width = 2;
        } else if (b == 0xE2 && pos + 2 < content.size() && static_cast<unsigned char>(content[pos + 1]) == 0x80 &&
                   (static_cast<unsigned char>(content[pos + 2]) == 0xA8 ||
                    static_cast<unsigned char>(content[pos + 2]) == 0xA9)) {
            width = 3;
        }
        if (width == 0) {
            ++pos;
            continue;
        }
        finish(pos);
        pos += width;
        start = pos;
    }
    if (start < content.size()) finish(content.size());
    return out;
}

}  // namespace tavrel::knowledge
