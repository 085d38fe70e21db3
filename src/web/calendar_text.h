#pragma once

// Local dates and times as exact answers show them: a French date, a month calendar
// in the conventional plain-text layout, and the local "now" with its UTC offset.

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::web {

// A local date and time, as read on the user's clock, with its offset from UTC.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1–12
    int day = 1;    // 1–31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int utc_offset_minutes = 0;
};

// The wall clock (tavrel::clock()) in the system's time zone.
LocalTime local_now();

// "2026-02-03T09:05:00+01:00" (seconds and a fraction optional, "Z" for UTC).
// Nothing when the text is not such a date and time or names an impossible one.
std::optional<LocalTime> parse_local_time(std::string_view iso);

// 0 for Monday … 6 for Sunday (proleptic Gregorian calendar).
int weekday(int year, int month, int day);
int days_in_month(int year, int month);

// "mardi 3 février 2026".
std::string french_date(const LocalTime& time);

// The month of `year`/`month` as a 20-column text calendar, weeks from Monday:
// the centred "December 2025" title, "Mo Tu We Th Fr Sa Su", then one line per
// week; trailing spaces removed and every line ended by a line feed.
std::string month_calendar(int year, int month);

}  // namespace tavrel::web
