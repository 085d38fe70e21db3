/*
 * Reads and formats local dates. days_in_month and weekday supply the Gregorian facts that the
 * other functions build on. local_now reads the wall clock in the system time zone.
 * parse_local_time accepts an ISO-style date and time with a required offset and rejects
 * impossible values. french_date and month_calendar turn a date into text. The name tables are
 * constant, and no other state is shared between calls.
 */
#include "web/calendar_text.h"

#include <array>
#include <chrono>
#include <ctime>

#include "base/clock.h"

namespace tavrel::web {
namespace {

// Indexed by weekday(), so 0 is Monday.
constexpr std::array<const char*, 7> FRENCH_WEEKDAYS = {"lundi",    "mardi",  "mercredi", "jeudi",
                                                        "vendredi", "samedi", "dimanche"};
// Indexed by month - 1.
constexpr std::array<const char*, 12> FRENCH_MONTHS = {"janvier",   "février", "mars",     "avril",
                                                       "mai",       "juin",    "juillet",  "août",
                                                       "septembre", "octobre", "novembre", "décembre"};
// The C locale's names: the calendar is laid out as the platform's default locale does.
constexpr std::array<const char*, 12> ENGLISH_MONTHS = {"January",   "February", "March",    "April",
                                                        "May",       "June",     "July",     "August",
                                                        "September", "October",  "November", "December"};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Reads exactly `width` ASCII digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t width, int& value) {
    // On failure pos is not advanced, though value may already hold part of the digits.
    if (pos + width > s.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += width;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1–12, because the table is indexed without a check.
    return month == 2 && leap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

int weekday(int year, int month, int day) {
    const std::chrono::sys_days date = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                       std::chrono::day{static_cast<unsigned>(day)};
    // iso_encoding gives 1 for Monday through 7 for Sunday; subtracting one gives 0–6. For
    // example, 2026-02-03 is a Tuesday: 2 - 1 = 1.
    return static_cast<int>(std::chrono::weekday{date}.iso_encoding()) - 1;
}

LocalTime local_now() {
    const std::time_t t = std::chrono::system_clock::to_time_t(clock().wall());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
    std::tm copy = local;
    // Reading the local fields as if they were UTC and subtracting the true instant gives the
    // zone's offset. At UTC+1, local 10:00 taken as UTC is 3600 s after t, which is 60 minutes.
    // The work is done on a copy so that the conversion cannot alter `local`.
    const std::time_t as_utc = _mkgmtime(&copy);
#else
    localtime_r(&t, &local);
    std::tm copy = local;
    // Same as the Windows branch, with the POSIX functions.
    const std::time_t as_utc = timegm(&copy);
#endif
    LocalTime now;
    now.year = local.tm_year + 1900;
    now.month = local.tm_mon + 1;
    now.day = local.tm_mday;
    now.hour = local.tm_hour;
    now.minute = local.tm_min;
    now.second = local.tm_sec;
    now.utc_offset_minutes = static_cast<int>((as_utc - t) / 60);
    return now;
}

std::optional<LocalTime> parse_local_time(std::string_view s) {
    LocalTime t;
    std::size_t pos = 0;
    // The mandatory part is YYYY-MM-DD, then T or a space, then HH:MM. Each field has a fixed
    // width.
    if (!digits(s, pos, 4, t.year) || !expect(s, pos, '-') || !digits(s, pos, 2, t.month) || !expect(s, pos, '-') ||
        !digits(s, pos, 2, t.day) || !(expect(s, pos, 'T') || expect(s, pos, ' ')) || !digits(s, pos, 2, t.hour) ||
        !expect(s, pos, ':') || !digits(s, pos, 2, t.minute))
        return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!digits(s, pos, 2, t.second)) return std::nullopt;
        // Fractional digits are skipped, not stored, but at least one must follow the dot.
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            const std::size_t start = pos;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
            if (pos == start) return std::nullopt;
        }
    }
    if (expect(s, pos, 'Z')) {
        t.utc_offset_minutes = 0;
    } else {
        // A time without Z or ±HH:MM is rejected; there is no default offset.
        if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
        const int sign = s[pos++] == '-' ? -1 : 1;
        int hours = 0;
        int minutes = 0;
        if (!digits(s, pos, 2, hours) || !expect(s, pos, ':') || !digits(s, pos, 2, minutes)) return std::nullopt;
        if (hours > 23 || minutes > 59) return std::nullopt;
        t.utc_offset_minutes = sign * (hours * 60 + minutes);
    }
    // Any trailing text makes the whole string invalid.
    if (pos != s.size()) return std::nullopt;
    // The month is checked before days_in_month indexes its table, which the || short-circuit
    // ensures. 2025-02-29 and a 60th second are rejected.
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
        t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    return t;
}

std::string french_date(const LocalTime& time) {
    return std::string(FRENCH_WEEKDAYS[static_cast<std::size_t>(weekday(time.year, time.month, time.day))]) + " " +
           std::to_string(time.day) + " " + FRENCH_MONTHS[static_cast<std::size_t>(time.month - 1)] + " " +
           std::to_string(time.year);
}

std::string month_calendar(int year, int month) {
    constexpr std::size_t width = 20;  // seven cells of two characters and six separators
    std::string out;
    const std::string title =
        std::string(ENGLISH_MONTHS[static_cast<std::size_t>(month - 1)]) + " " + std::to_string(year);
    // Left padding only. "December 2025" has 13 characters, so (20 - 13) / 2 = 3 spaces.
    if (title.size() < width) out.append((width - title.size()) / 2, ' ');
    out += title;
    out += "\nMo Tu We Th Fr Sa Su\n";
    const int first = weekday(year, month, 1);
    const int last = days_in_month(year, month);
    std::string line;
    // day starts at 1 - first so that blank cells fill the week up to the first day. A month
    // starting on Wednesday (first = 2) begins at day -1, giving two blank cells.
    for (int cell = 0, day = 1 - first; day <= last; ++cell, ++day) {
        if (cell % 7 != 0) line += ' ';
        if (day < 1) {
            line += "  ";
        } else {
            if (day < 10) line += ' ';
            line += std::to_string(day);
        }
        // A line is emitted after the Sunday column, or at the last day even when that week is
        // incomplete.
        if (cell % 7 == 6 || day == last) {
            // Only cells before the first day are blank, and a line never ends with them.
            out += line;
            out += '\n';
            line.clear();
        }
    }
    return out;
}

}  // namespace tavrel::web
