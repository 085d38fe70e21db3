#pragma once

// Excel workbooks (.xlsx) read as a stream of rows: the values last computed by the
// spreadsheet program (formulas are never evaluated, external links never opened),
// each cell already turned into text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/extraction.h"

namespace tavrel::knowledge {

inline constexpr std::int64_t MAX_SHEET_ROWS = 100'000;
inline constexpr std::int64_t MAX_SHEET_COLUMNS = 300;

class SheetRows {
public:
    virtual ~SheetRows() = default;
    virtual void begin_sheet(std::string_view title) = 0;
    // One row of the sheet, numbered as the sheet numbers it, with `cells` spanning the
    // sheet's whole column range (missing cells empty). Rows the sheet leaves out are
    // not delivered; their numbers are skipped.
    virtual void row(std::int64_t number, const std::vector<std::string>& cells) = 0;
};

// Reads every worksheet of the workbook in `bytes`, in the workbook's order.
void read_xlsx_rows(std::string_view bytes, SheetRows& sink);

// The passages, products and warnings of a workbook (inventory layout included).
Extraction read_xlsx(std::string_view bytes);

}  // namespace tavrel::knowledge
