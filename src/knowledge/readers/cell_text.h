#pragma once

// Spreadsheet cell values as text: integers and integral floats as their digits,
// other numbers in their shortest exact form, dates as "YYYY-MM-DD HH:MM:SS" (a time
// of day alone as "HH:MM:SS"), and codes kept with the leading zeros of a "00000"
// number format.

#include <string>
#include <string_view>

namespace tavrel::knowledge {

struct NumberFormat {
    enum Kind { GENERAL, ZEROS, DATE } kind = GENERAL;
    int width = 0;  // the number of zeros of a ZEROS format
};

// The kind of a number format from its built-in id or its format code.
NumberFormat classify_format(int id, std::string_view code);

// The text of a numeric cell whose stored value is `raw`, in the workbook's date
// system (1904 or 1900, with its fictitious 29 February 1900).
std::string number_text(std::string_view raw, NumberFormat format, bool date1904);

// The exact decimal digits of an integral double (1e20 → "100000000000000000000").
std::string integral_text(double value);

// An ISO 8601 date-time (cells of type "d") as "YYYY-MM-DD HH:MM:SS"; a date or a
// time alone as "YYYY-MM-DD" or "HH:MM:SS".
std::string iso_date_text(std::string_view raw);

}  // namespace tavrel::knowledge
