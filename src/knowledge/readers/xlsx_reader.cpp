/*
 * Reads an .xlsx workbook held in memory. The package relationships lead to the workbook part, and
 * the workbook's own relationships lead to its shared strings, styles and worksheets. Small
 * handlers fed by ZipArchive::parse gather each part; shared strings and cell number formats are
 * collected in full before any sheet is read, because cells refer to them by index. SheetHandler
 * then streams each worksheet one row at a time into a SheetRows sink, and it throws a Refusal
 * once a sheet passes MAX_SHEET_ROWS or MAX_SHEET_COLUMNS.
 */
#include "knowledge/readers/xlsx_reader.h"

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "base/refusal.h"
#include "base/text.h"
#include "knowledge/readers/cell_text.h"
#include "knowledge/readers/inventory.h"
#include "knowledge/readers/zip_xml.h"

namespace tavrel::knowledge {
namespace {

// Given to ZipArchive as its failure message, and thrown when a cell's shared-string index cannot
// be used.
constexpr std::string_view DAMAGED =
    "Classeur Excel illisible : le fichier est endommagé ou n’est pas un classeur .xlsx.";
// Thrown from three places: the dimension element, a row number, or a cell's column.
constexpr std::string_view TOO_LARGE = "Feuille trop grande pour cet import (100 000 lignes / 300 colonnes).";

// Relationship types are matched on their last segment. With suffix "/worksheet", "x/worksheet"
// matches but a bare "worksheet" does not, because the suffix carries the slash. A null type never
// matches.
bool type_ends_with(const char* type, std::string_view suffix) {
    if (type == nullptr) return false;
    const std::string_view t(type);
    return t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix;
}

// One entry of a .rels part, keyed by its Id in RelsHandler. external marks TargetMode="External";
// every caller skips those entries.
struct Relationship {
    std::string type;
    std::string target;
    bool external = false;
};

// An entry without Id or Target is dropped, and a repeated Id overwrites the earlier entry.
class RelsHandler : public XmlHandler {
public:
    std::unordered_map<std::string, Relationship> by_id;
    void start(std::string_view name, const char** a) override {
        if (name != "Relationship") return;
        const char* id = attribute(a, "Id");
        const char* target = attribute(a, "Target");
        if (id == nullptr || target == nullptr) return;
        const char* type = attribute(a, "Type");
        const char* mode = attribute(a, "TargetMode");
        by_id[id] = {type != nullptr ? type : "", target, mode != nullptr && std::strcmp(mode, "External") == 0};
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}
};

// Only "1" and "true" count; null, "0", "false" and anything else give false.
bool truthy(const char* v) {
    return v != nullptr && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

// sheets keep document order, which is the order read_xlsx_rows reads them in. A sheet without an
// id is skipped, and a missing name gives an empty title. date1904 is later passed to number_text.
class WorkbookHandler : public XmlHandler {
public:
    struct Sheet {
        std::string name;
        std::string relationship;
    };
    std::vector<Sheet> sheets;
    bool date1904 = false;
    void start(std::string_view name, const char** a) override {
        if (name == "workbookPr") {
            date1904 = truthy(attribute(a, "date1904"));
        } else if (name == "sheet") {
            const char* title = attribute(a, "name");
            const char* id = attribute(a, "id");
            if (id != nullptr) sheets.push_back({title != nullptr ? title : "", id});
        }
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}
};

// Builds one string per si by joining all of its t runs, so rich-text runs become one text; text
// under rPh is left out. A cell of type "s" refers to a string by its position in strings.
class SharedStringsHandler : public XmlHandler {
public:
    std::vector<std::string> strings;
    void start(std::string_view name, const char**) override {
        if (name == "si") {
            // An si with no text still gets an entry, which keeps later indices aligned with the
            // cells that use them.
            strings.emplace_back();
            in_item_ = true;
        } else if (name == "rPh") {
            in_phonetic_ = true;
        } else if (name == "t") {
            // A t element collects only inside an si and outside rPh; a stray t elsewhere collects
            // nothing.
            in_text_ = in_item_ && !in_phonetic_;
        }
    }
    void end(std::string_view name) override {
        if (name == "si")
            in_item_ = false;
        else if (name == "rPh")
            in_phonetic_ = false;
        else if (name == "t")
            in_text_ = false;
    }
    void text(std::string_view data) override {
        // in_text_ can only be true after an si was seen, so strings is never empty here.
        if (in_text_) strings.back().append(data);
    }

private:
    bool in_item_ = false;
    bool in_phonetic_ = false;
    bool in_text_ = false;
};

// from_chars stops at the first non-digit, so "12abc" gives 12. Null input, text that does not
// start with a number, or an out-of-range value gives fallback.
int to_int(const char* v, int fallback) {
    if (v == nullptr) return fallback;
    int out = fallback;
    const auto r = std::from_chars(v, v + std::strlen(v), out);
    return r.ec == std::errc() ? out : fallback;
}

// codes maps each custom numFmtId to its formatCode. cell_formats follows the order of the xf
// elements inside cellXfs, so a cell's s attribute indexes it. xf elements in other lists are
// ignored through in_cell_xfs_.
class StylesHandler : public XmlHandler {
public:
    std::unordered_map<int, std::string> codes;
    std::vector<int> cell_formats;  // numFmtId of each cell style, by index
    void start(std::string_view name, const char** a) override {
        if (name == "numFmt") {
            const char* code = attribute(a, "formatCode");
            // A numFmt without a usable numFmtId is stored under key -1.
            codes[to_int(attribute(a, "numFmtId"), -1)] = code != nullptr ? code : "";
        } else if (name == "cellXfs") {
            in_cell_xfs_ = true;
        } else if (name == "xf" && in_cell_xfs_) {
            cell_formats.push_back(to_int(attribute(a, "numFmtId"), 0));
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs") in_cell_xfs_ = false;
    }
    void text(std::string_view) override {}

private:
    bool in_cell_xfs_ = false;
};

// Cell texts lose their surrounding white space (Unicode's, not only ASCII's); most
// begin and end with a printable ASCII character and need nothing.
bool needs_trim(std::string_view s) {
    // Only when either end is a space, a control byte or a byte of a multi-byte character does
    // text::trim run; empty strings skip it.
    const auto plain = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x80;
    };
    return !s.empty() && !(plain(s.front()) && plain(s.back()));
}

std::string trimmed(std::string_view s) {
    return needs_trim(s) ? text::trim(s) : std::string(s);
}

// "AB12" → column 28, row 12 (either may be absent: 0).
void parse_reference(std::string_view ref, std::int64_t& column, std::int64_t& row) {
    column = 0;
    row = 0;
    // Letters build a base-26 number with A=1. For "AB12": A gives 1, B gives 1*26+2 = 28, and the
    // digits then give row 12. Lowercase letters count the same.
    std::size_t i = 0;
    for (; i < ref.size(); ++i) {
        const char c = ref[i];
        if (c >= 'A' && c <= 'Z')
            column = column * 26 + (c - 'A' + 1);
        else if (c >= 'a' && c <= 'z')
            column = column * 26 + (c - 'a' + 1);
        else
            break;
        // The clamp stops overflow on very long letter runs. The clamped value still exceeds
        // MAX_SHEET_COLUMNS, so check_column refuses it.
        if (column > 1'000'000) column = 1'000'000;
    }
    for (; i < ref.size(); ++i) {
        const char c = ref[i];
        // '$' is skipped only once the letters have ended, in the digit part.
        if (c == '$') continue;
        if (c < '0' || c > '9') break;
        row = row * 10 + (c - '0');
        // As with columns, the clamp only keeps the value above MAX_SHEET_ROWS so that it is
        // refused.
        if (row > 1'000'000'000) row = 1'000'000'000;
    }
}

// Streams one worksheet. Cells count only between a row's start and end (in_row_). A cell's type_,
// style_ and value_ are reset when c opens and used by store_cell when it closes. cells_ is reused
// from row to row, and used_ counts the leading entries that hold this row's data.
class SheetHandler : public XmlHandler {
public:
    SheetHandler(SheetRows& sink, const std::vector<std::string>& strings, const std::vector<NumberFormat>& formats,
                 bool date1904)
        : sink_(sink), strings_(strings), formats_(formats), date1904_(date1904) {}

    void start(std::string_view name, const char** a) override {
        if (name == "c") {
            if (!in_row_) return;
            // One pass over the attributes: this runs for every cell of the sheet.
            const char *r = nullptr, *t = nullptr, *s = nullptr;
            for (const char** at = a; at[0] != nullptr; at += 2) {
                const std::string_view local = local_name(at[0]);
                if (local.size() != 1) continue;
                // Only the single-letter local names r, t and s are examined.
                const char** slot = local[0] == 'r' ? &r : local[0] == 't' ? &t : local[0] == 's' ? &s : nullptr;
                if (slot != nullptr && *slot == nullptr) *slot = at[1];  // the first one, as attribute() gives
            }
            std::int64_t column = 0, unused = 0;
            if (r != nullptr) parse_reference(r, column, unused);
            // A cell without a usable reference takes the column after the previous cell. Each row
            // resets column_ to 0, so such a cell first in a row lands in column 1.
            column_ = column > 0 ? column : column_ + 1;
            check_column(column_);
            // A missing t means a number.
            type_ = t != nullptr ? t : "n";
            // The style index defaults to 0. A negative s becomes a huge index after the cast, so
            // store_cell falls back to the default NumberFormat.
            style_ = static_cast<std::size_t>(to_int(s, 0));
            value_.clear();
            // Text is gathered only inside v, or inside a t within is.
            collecting_ = false;
            in_inline_ = false;
        } else if (name == "v") {
            collecting_ = true;
        } else if (name == "is") {
            in_inline_ = true;
        } else if (name == "rPh") {
            in_phonetic_ = true;
        } else if (name == "t") {
            collecting_ = in_inline_ && !in_phonetic_;
        } else if (name == "row") {
            std::int64_t number = 0;
            if (const char* r = attribute(a, "r")) {
                std::int64_t unused = 0;
                parse_reference(r, unused, number);
            }
            // A row without r is numbered one past the previous row; rows with explicit numbers
            // may skip numbers.
            row_number_ = number > 0 ? number : row_number_ + 1;
            if (row_number_ > MAX_SHEET_ROWS) throw Refusal(std::string(TOO_LARGE));
            // Clears the contents of the previous row's cells but keeps their capacity.
            for (std::size_t i = 0; i < used_; ++i) cells_[i].clear();
            used_ = 0;
            column_ = 0;
            in_row_ = true;
        } else if (name == "dimension") {
            if (const char* ref = attribute(a, "ref")) {
                std::string_view r(ref);
                const auto colon = r.find(':');
                std::int64_t column = 0, row = 0;
                parse_reference(colon == std::string_view::npos ? r : r.substr(colon + 1), column, row);
                if (row > MAX_SHEET_ROWS || column > MAX_SHEET_COLUMNS) throw Refusal(std::string(TOO_LARGE));
                declared_columns_ = static_cast<std::size_t>(column);
            }
        }
    }

    void end(std::string_view name) override {
        if (name == "c") {
            // A c that closes outside a row stores nothing.
            if (in_row_) store_cell();
        } else if (name == "v" || name == "t") {
            collecting_ = false;
        } else if (name == "is") {
            in_inline_ = false;
        } else if (name == "rPh") {
            in_phonetic_ = false;
        } else if (name == "row") {
            in_row_ = false;
            // The width is the larger of the cells seen in this row and the declared width. For
            // example, 2 used cells with declared 3 pads the row with one empty cell.
            const std::size_t width = std::max(used_, declared_columns_);
            if (cells_.size() < width) cells_.resize(width);
            for (std::size_t i = used_; i < width; ++i) cells_[i].clear();
            used_ = width;
            row_view_.resize(width);
            // The sink sees exactly the row's width; the strings keep their capacity
            // for the next row.
            for (std::size_t i = 0; i < width; ++i) row_view_[i].swap(cells_[i]);
            sink_.row(row_number_, row_view_);
            for (std::size_t i = 0; i < width; ++i) row_view_[i].swap(cells_[i]);
        }
    }

    void text(std::string_view data) override {
        if (collecting_) value_.append(data);
    }

private:
    static void check_column(std::int64_t column) {
        if (column > MAX_SHEET_COLUMNS) throw Refusal(std::string(TOO_LARGE));
    }

    // column_ is at least 1 here, so index never wraps. Skipped columns are emptied: with used_ 1,
    // a cell in column D gives index 3, clears cells 1 and 2, and sets used_ to 4.
    void store_cell() {
        const auto index = static_cast<std::size_t>(column_ - 1);
        if (cells_.size() <= index) cells_.resize(index + 1);
        for (std::size_t i = used_; i < index; ++i) cells_[i].clear();
        if (index + 1 > used_) used_ = index + 1;
        std::string& out = cells_[index];
        out.clear();
        // The shared strings were trimmed once in read_xlsx_rows, so they are copied as they are.
        // A non-numeric or out-of-range index refuses the whole workbook as damaged.
        if (type_ == "s") {
            std::size_t i = 0;
            const auto r = std::from_chars(value_.data(), value_.data() + value_.size(), i);
            if (r.ec != std::errc() || i >= strings_.size()) throw Refusal(std::string(DAMAGED));
            out = strings_[i];
        } else if (type_ == "inlineStr" || type_ == "str" || type_ == "e") {
            out = trimmed(value_);
        } else if (type_ == "b") {
            const std::string v = trimmed(value_);
            // "0" gives False, any other non-empty value gives True, and an empty value stays
            // empty.
            out = v.empty() ? "" : (v == "0" ? "False" : "True");
        } else if (type_ == "d") {
            out = iso_date_text(value_);
        } else {
            // Numbers go through number_text with the cell's format, or the default format when
            // the style index is out of range.
            out = number_text(value_, style_ < formats_.size() ? formats_[style_] : NumberFormat{}, date1904_);
        }
    }

    // These are held by reference. In read_xlsx_rows the referenced objects outlive each handler.
    SheetRows& sink_;
    const std::vector<std::string>& strings_;
    const std::vector<NumberFormat>& formats_;
    bool date1904_;

    // Set by the dimension element and kept for the whole sheet.
    std::size_t declared_columns_ = 0;
    std::int64_t row_number_ = 0;
    std::int64_t column_ = 0;
    bool in_row_ = false;
    std::vector<std::string> cells_;
    // Swapped with cells_ around each sink call, so the sink sees exactly the row's width without
    // copying any strings.
    std::vector<std::string> row_view_;
    std::size_t used_ = 0;

    std::string type_;
    std::size_t style_ = 0;
    std::string value_;
    bool collecting_ = false;
    bool in_inline_ = false;
    bool in_phonetic_ = false;
};

// Looks in the package relationships for an internal officeDocument target and resolves it from
// the package root. It falls back to xl/workbook.xml when there is no _rels/.rels or no such
// entry.
std::string main_part(const ZipArchive& zip) {
    if (zip.has("_rels/.rels")) {
        RelsHandler rels;
        zip.parse("_rels/.rels", rels);
        for (const auto& [id, r] : rels.by_id)
            if (type_ends_with(r.type.c_str(), "/officeDocument") && !r.external) return resolve_part("", r.target);
    }
    return "xl/workbook.xml";
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; a part with no slash, such as "book.xml",
// gives "_rels/book.xml.rels".
std::string rels_of(std::string_view part) {
    const auto slash = part.rfind('/');
    const std::string folder = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
    return folder + "_rels/" + std::string(part.substr(slash == std::string_view::npos ? 0 : slash + 1)) + ".rels";
}

}  // namespace

void read_xlsx_rows(std::string_view bytes, SheetRows& sink) {
    const ZipArchive zip(bytes, std::string(DAMAGED));
    const std::string workbook_part = main_part(zip);
    // A workbook part that is named but missing fails the whole read.
    if (!zip.has(workbook_part)) zip.fail();
    WorkbookHandler workbook;
    zip.parse(workbook_part, workbook);
    RelsHandler rels;
    // Without the workbook's rels, by_id stays empty and every sheet is skipped below.
    if (zip.has(rels_of(workbook_part))) zip.parse(rels_of(workbook_part), rels);

    std::string shared_part, styles_part;
    // When several entries match a type, the one met last in the map's iteration wins.
    for (const auto& [id, r] : rels.by_id) {
        if (r.external) continue;
        if (type_ends_with(r.type.c_str(), "/sharedStrings")) shared_part = resolve_part(workbook_part, r.target);
        if (type_ends_with(r.type.c_str(), "/styles")) styles_part = resolve_part(workbook_part, r.target);
    }
    SharedStringsHandler shared;
    if (!shared_part.empty() && zip.has(shared_part)) zip.parse(shared_part, shared);
    // Trimming happens here, once per shared string, rather than for every cell that uses it.
    for (auto& s : shared.strings)
        if (needs_trim(s)) s = text::trim(s);
    StylesHandler styles;
    if (!styles_part.empty() && zip.has(styles_part)) zip.parse(styles_part, styles);
    std::vector<NumberFormat> formats;
    formats.reserve(styles.cell_formats.size());
    // formats stays index-aligned with cellXfs, which is how SheetHandler looks up a cell's style.
    for (int id : styles.cell_formats) {
        const auto code = styles.codes.find(id);
        formats.push_back(classify_format(id, code != styles.codes.end() ? std::string_view(code->second) : ""));
    }

    for (const auto& sheet : workbook.sheets) {
        const auto r = rels.by_id.find(sheet.relationship);
        // Chart sheets and dialog sheets hold no cells; links outside the file are
        // never followed.
        if (r == rels.by_id.end() || r->second.external || !type_ends_with(r->second.type.c_str(), "/worksheet"))
            continue;
        const std::string part = resolve_part(workbook_part, r->second.target);
        // A worksheet relationship whose part is missing fails the whole read rather than skipping
        // that sheet.
        if (!zip.has(part)) zip.fail();
        sink.begin_sheet(sheet.name);
        // A fresh handler per sheet, so row numbers, the declared width and partial state never
        // carry over between sheets.
        SheetHandler handler(sink, shared.strings, formats, workbook.date1904);
        zip.parse(part, handler);
    }
}

// Streams every worksheet into InventoryRules, which fills the returned Extraction.
Extraction read_xlsx(std::string_view bytes) {
    Extraction extraction;
    InventoryRules rules(extraction);
    read_xlsx_rows(bytes, rules);
    return extraction;
}

}  // namespace tavrel::knowledge
