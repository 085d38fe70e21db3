/*
 * Turns raw spreadsheet cell values into display text. classify_format decides from a
 * number-format id and code whether a cell shows a date, zero-padded digits or a plain number.
 * number_text parses the raw value and renders it in that form, returning the trimmed raw text
 * when it is not a finite number. iso_date_text trims ISO date-time text to a date, a time, or
 * "date time". Date serials go through civil_from_days from the 1900 or the 1904 epoch.
 */
#include "knowledge/readers/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/json.h"

namespace tavrel::knowledge {
namespace {

// Removes only ASCII spaces, tabs and line breaks at both ends.
std::string_view strip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool is_integer_literal(std::string_view s) {
    // An optional sign, then at least one digit and nothing else: "+" and "" are refused.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "+007" → "7", "-0" → "0": the integer's own digits, however long.
std::string normalized_integer(std::string_view s) {
    bool negative = false;
    if (s.front() == '-' || s.front() == '+') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    if (s == "0") negative = false;
    return (negative ? "-" : "") + std::string(s);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months are counted from March, so values 10 and 11 are January and February, which belong to
    // the next calendar year; hence the increment below.
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

constexpr std::int64_t DAYS_1899_12_30 = -25569;  // relative to 1970-01-01
constexpr std::int64_t DAYS_1904_01_01 = -24107;

bool date_text(double serial, bool date1904, std::string& out) {
    // Non-finite or far out-of-range serials are refused, and number_text then prints the plain
    // number.
    if (!std::isfinite(serial) || serial < -700000.0 || serial > 3000000.0) return false;
    std::int64_t epoch = date1904 ? DAYS_1904_01_01 : DAYS_1899_12_30;
    // A serial below 1 is a time of day alone, which reads as such ("10:30:00"), not
    // as a time on the epoch's day.
    const bool time_of_day = serial >= 0 && serial < 1;
    // Serial 60 is 29 February 1900, a day that never was; the serials from 1 to 59
    // are one day later than a plain count from 30 December 1899 gives. A fraction
    // alone is a time of day, on day 0.
    if (!date1904 && serial >= 1 && serial < 60) serial += 1;
    double whole = std::floor(serial);
    // The fraction becomes whole seconds. Serial 45366.4375 gives 45366 days and 37800 seconds;
    // -25569 + 45366 = 19797 days after 1970-01-01, so "2024-03-15 10:30:00".
    auto seconds = static_cast<std::int64_t>(std::llround((serial - whole) * 86400.0));
    auto days = static_cast<std::int64_t>(whole);
    // A fraction that rounds up to 86400 seconds moves to the next day. For a serial just below 1
    // this leaves days at 1, so it prints as a date, not a time.
    if (seconds >= 86400) {
        days += 1;
        seconds -= 86400;
    }
    char buf[32];
    if (time_of_day && days == 0) {
        // Serial 0.4375 prints "10:30:00".
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
        out = buf;
        return true;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(epoch + days, y, m, d);
    // Years outside 1 to 9999 are refused, so every date printed has four year digits.
    if (y < 1 || y > 9999) return false;
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(y), m, d,
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
    out = buf;
    return true;
}

bool has_date_token(std::string_view code) {
    // Only the first section counts; quoted text, escaped characters, padding and
    // fill characters and bracketed colours or conditions are not format tokens,
    // but elapsed-time brackets ([h], [mm], [ss]) are.
    bool in_quote = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (in_quote) {
            if (c == '"') in_quote = false;
            continue;
        }
        switch (c) {
            case '"': in_quote = true; break;
            // A semicolon ends the first section, and later sections are not examined.
            case ';': return false;
            case '\\':
            case '_':
            // The next character is a literal, a padding width or a fill, so it is skipped.
            case '*': ++i; break;
            case '[': {
                const auto close = code.find(']', i);
                if (close == std::string_view::npos) return false;
                const std::string_view inside = code.substr(i + 1, close - i - 1);
                // Only a bracket holding one repeated h, m or s counts; others such as colours or
                // conditions are skipped to their closing bracket.
                if (!inside.empty() && inside.find_first_not_of(inside.front()) == std::string_view::npos &&
                    (inside.front() == 'h' || inside.front() == 'H' || inside.front() == 'm' || inside.front() == 'M' ||
                     inside.front() == 's' || inside.front() == 'S'))
                    return true;
                i = close;
                break;
            }
            default:
                // OR-ing 0x20 lowercases ASCII letters, so "D" and "d" both count; "m" counts as
                // both month and minute.
                switch (c | 0x20) {
                    case 'd':
                    case 'm':
                    case 'h':
                    case 'y':
                    case 's': return true;
                    default: break;
                }
        }
    }
    return false;
}

}  // namespace

NumberFormat classify_format(int id, std::string_view code) {
    // These built-in ids are dates whatever their code says.
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return {NumberFormat::DATE, 0};
    // Other built-in ids without a code are plain numbers.
    if (id < 164 && code.empty()) return {};
    // A code of two or more zeros only, like "00000", pads to that width (5).
    if (code.size() >= 2 && code.find_first_not_of('0') == std::string_view::npos)
        return {NumberFormat::ZEROS, static_cast<int>(code.size())};
    if (has_date_token(code)) return {NumberFormat::DATE, 0};
    return {};
}

std::string integral_text(double value) {
    // Inside the int64 range the value is converted directly; beyond it, to_chars with no decimals
    // writes every digit.
    if (value > -9.2e18 && value < 9.2e18) return std::to_string(static_cast<std::int64_t>(value));
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    return std::string(buf, result.ptr);
}

std::string number_text(std::string_view raw, NumberFormat format, bool date1904) {
    const std::string_view s = strip(raw);
    if (s.empty()) return {};
    double value = 0;
    // std::from_chars does not accept a leading '+', so it is removed before parsing.
    const std::string_view digits = !s.empty() && s.front() == '+' ? s.substr(1) : s;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Text that is not one finite number is returned as it is, only trimmed.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || !std::isfinite(value))
        return std::string(s);
    if (format.kind == NumberFormat::DATE) {
        std::string out;
        // A serial that cannot be a date falls through to number formatting.
        if (date_text(value, date1904, out)) return out;
    }
    if (format.kind == NumberFormat::ZEROS) {
        // An integer literal keeps its exact digits, even past a double's precision; other values
        // are truncated toward zero.
        std::string digits_text = is_integer_literal(s) ? normalized_integer(s) : integral_text(std::trunc(value));
        if (digits_text == "-0") digits_text = "0";
        const bool negative = digits_text.front() == '-';
        const std::size_t body = digits_text.size() - (negative ? 1 : 0);
        const std::size_t width = static_cast<std::size_t>(format.width) - (negative ? 1 : 0);
        // Width 5 with "-42": the body is 2 digits and the width without the sign is 4, so two
        // zeros go after the sign, giving "-0042".
        if (body < width) digits_text.insert(negative ? 1 : 0, width - body, '0');
        return digits_text;
    }
    if (is_integer_literal(s)) return normalized_integer(s);
    // Whole values written otherwise, like "1.5e3", print as "1500".
    if (value == std::trunc(value)) return integral_text(value == 0 ? 0.0 : value);
    return json::format_double(value);
}

std::string iso_date_text(std::string_view raw) {
    std::string s(strip(raw));
    // A date alone and a time alone keep their own forms ("2024-03-15", "10:30:00").
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        // "2024-03-15T10:30:00Z" becomes "2024-03-15 10:30:00": the 'T' is replaced by a space and
        // anything after the seconds is dropped.
        if (s.size() >= 19 && (s[10] == 'T' || s[10] == ' ')) return s.substr(0, 10) + " " + s.substr(11, 8);
        return s.substr(0, 10);
    }
    if (s.size() >= 8 && s[2] == ':' && s[5] == ':') return s.substr(0, 8);
    return s;
}

}  // namespace tavrel::knowledge
