/*
 * Turns the rows of an inventory workbook, sheet by sheet, into passages, product records and
 * warnings. begin_sheet clears the state kept per sheet. row then sorts each non-empty row by its
 * first cell: a "description" row goes to header, which records the supplier columns and the
 * product-number column; shelf and sub-category rows set text that later products carry. Rows
 * after a header that have a first cell become products, through product; the remaining rows go to
 * other. A header must come before product rows on the same sheet, or they are handled as other
 * rows.
 */
#include "knowledge/readers/inventory.h"

#include <algorithm>

#include "base/text.h"

namespace tavrel::knowledge {
namespace {

// A folded header cell that contains a needle marks its column as that supplier's; needles are
// tried in this order and the first match wins for the column.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> SUPPLIERS{{
    {"tradel", "Tradelco"},
    {"guill", "Guillevin"},
    {"west", "Westburne"},
    {"lumen", "Lumen"},
}};
// A supplier cell whose folded text contains one of these words goes to supplier_notes instead of
// supplier_codes.
constexpr std::array<std::string_view, 5> RETAILERS{"canac", "amazon", "costco", "atlas", "anctil"};
// Folded supplier cells equal to one of these are kept only in supplier_cells.
constexpr std::array<std::string_view, 4> NOT_A_CODE{"x", "?", "n/a", "na"};
constexpr std::array<std::string_view, 6> ERROR_VALUES{"#VALUE!", "#REF!", "#DIV/0!", "#N/A", "#NAME?", "#NUM!"};

// substr never throws at position 0 and clamps its length, so a prefix longer than s just compares
// unequal.
bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) {
    return s.find(p) != std::string_view::npos;
}

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// Needs a non-empty vector, because begin() + 1 must be valid; row returns early on rows with no
// text, which also covers the empty vector.
bool others_empty(const std::vector<std::string>& cells) {
    return std::all_of(cells.begin() + 1, cells.end(), [](const std::string& c) { return c.empty(); });
}

// Columns beyond a short row read as a static empty string, so the returned reference stays valid
// after the call.
const std::string& cell(const std::vector<std::string>& cells, std::size_t index) {
    static const std::string empty;
    return index < cells.size() ? cells[index] : empty;
}

// Whether a first cell, folded, could be one of the words the rules look for in a row
// that has other cells ("description", "etagere…", "tablette…", "total"). Folding
// keeps a leading ASCII run as it is, lower-cased, so a run that already departs from
// all of them settles it without folding the whole cell (most rows are products).
bool may_be_keyword(std::string_view cell) {
    constexpr std::array<std::string_view, 4> WORDS{"description", "etagere", "tablette", "total"};
    // The run stops at 11 bytes, the length of "description", the longest word; any byte of 0x80
    // or above ends it, because folding may change such bytes.
    std::size_t run = 0;
    while (run < cell.size() && run < 11 && static_cast<unsigned char>(cell[run]) < 0x80) ++run;
    for (const std::string_view word : WORDS) {
        const std::size_t common = std::min(run, word.size());
        std::size_t k = 0;
        while (k < common && (cell[k] >= 'A' && cell[k] <= 'Z' ? cell[k] - 'A' + 'a' : cell[k]) == word[k]) ++k;
        if (k == common) return true;
    }
    return false;
}

}  // namespace

// Every per-sheet setting starts over, so a header, shelf or sub-category of one sheet never
// reaches the next; headers_ is left alone because product only reads it after header has rebuilt
// it.
void InventoryRules::begin_sheet(std::string_view title) {
    title_ = std::string(title);
    category_ = text::trim(title);
    has_header_ = false;
    section_.clear();
    subcategory_.clear();
    suppliers_.clear();
    product_column_ = 0;
}

void InventoryRules::row(std::int64_t number, const std::vector<std::string>& cells) {
    // All-empty rows, and an empty vector, produce nothing; the steps below rely on there being at
    // least one cell.
    if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); })) return;
    std::string location = title_;
    location += " · ligne ";
    location += std::to_string(number);
    const bool alone = others_empty(cells);
    // Left empty when folding cannot change which rule applies.
    const std::string first = alone || may_be_keyword(cells.front()) ? text::fold(cells.front()) : std::string();

    // The rules are tried in this order, so a "description" row always starts a new header, even
    // in the middle of a sheet, and shelf rows match by prefix whether or not other cells hold
    // text.
    if (first == "description") {
        header(cells);
    } else if (starts_with(first, "etagere") || starts_with(first, "tablette")) {
        // The shelf is kept as written, not folded, and stays in force until the next shelf row or
        // sheet.
        section_ = cells.front();
    } else if (alone && one_of(first, SECTION_TITLES)) {
        // A sub-category title counts only when it is alone on its row; it both sets the
        // sub-category of the following products and becomes a passage of its own.
        subcategory_ = cells.front();
        out_.add(location, "Sous-catégorie : " + subcategory_);
    } else if (alone && first.find_first_not_of("-_* ") == std::string::npos) {
        // a separator line
    } else if (has_header_ && !cells.front().empty() && first != "total") {
        // A product needs a header seen on this sheet and a non-empty first cell that is not
        // "total"; error values are reported before the row is used.
        warn_errors(cells, location);
        product(cells, location);
    } else {
        warn_errors(cells, location);
        other(cells, location);
    }
}

// Rebuilds the supplier columns from scratch. If a supplier appears in two columns, the later one
// replaces the earlier: with "Guillevin" at index 5 and "Code Guill." at index 6, Guillevin ends
// at column 6. product_column_ keeps the last column that contains "produit", stored 1-based. A
// column can be both a supplier's and the product column.
void InventoryRules::header(const std::vector<std::string>& cells) {
    has_header_ = true;
    suppliers_.clear();
    product_column_ = 0;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string folded = text::fold(cells[c]);
        for (const auto& [needle, name] : SUPPLIERS) {
            if (!contains(folded, needle)) continue;
            auto known = std::find_if(suppliers_.begin(), suppliers_.end(),
                                      [&, n = name](const Supplier& s) { return s.name == n; });
            if (known != suppliers_.end())
                *known = {std::string(name), c, cells[c]};
            else
                suppliers_.push_back({std::string(name), c, cells[c]});
            break;
        }
        if (contains(folded, "produit")) product_column_ = c + 1;
    }
    // Built in the order of suppliers_, and shared by every product until the next header.
    headers_ = json::Object();
    headers_.reserve(suppliers_.size());
    for (const auto& s : suppliers_) headers_.emplace(s.name, s.header);
}

void InventoryRules::product(const std::vector<std::string>& cells, const std::string& location) {
    // Built in the storage of the products list, so that adding them copies nothing.
    const auto& storage = out_.products.storage();
    json::Object codes(storage), raw(storage), notes(storage);
    for (auto* o : {&codes, &raw, &notes}) o->reserve(suppliers_.size());
    json::Object headers(headers_, storage);  // the same for every product under a header
    // A supplier column that the row does not reach is left out. Every other cell goes into raw,
    // even an empty one. Empty cells, cells starting with "#" and cells in NOT_A_CODE stop there.
    // A cell naming a retailer goes to notes, and any other cell goes to codes: "Canac" goes to
    // raw and notes, "N/A" to raw only, "12345" to raw and codes.
    for (const auto& s : suppliers_) {
        if (s.column >= cells.size()) continue;
        const std::string& value = cells[s.column];
        raw.emplace(s.name, value);
        if (value.empty() || value.front() == '#') continue;
        const std::string folded = text::fold(value);
        if (one_of(folded, NOT_A_CODE)) continue;
        const bool retailer =
            std::any_of(RETAILERS.begin(), RETAILERS.end(), [&](std::string_view r) { return contains(folded, r); });
        (retailer ? notes : codes).emplace(s.name, value);
    }
    // Without a product column the index is cells.size(), which cell turns into the empty string.
    const std::string& product_code = cell(cells, product_column_ > 0 ? product_column_ - 1 : cells.size());
    const std::string& description = cells.front();
    // Stock, minimum and maximum are always the third to fifth columns, whatever the header says;
    // missing ones are empty.
    const std::string &stock = cell(cells, 2), &minimum = cell(cells, 3), &maximum = cell(cells, 4);

    // The passage is the record as JSON; written here member by member, it costs a
    // fraction of writing the object built below (tens of thousands of rows).
    std::string text;
    // Only an estimate; the string still grows past it.
    text.reserve(512 + 64 * suppliers_.size() + description.size());
    // The key is pasted as is, so it must already be JSON text, with its separator and colon.
    const auto member = [&](std::string_view key, std::string_view value) {
        text += key;
        json::append_string(text, value);
    };
    // Every entry holds a string, since only cell and header texts are put into these objects;
    // entries are written in the object's own order.
    const auto map = [&](std::string_view key, const json::Object& entries) {
        text += key;
        text += '{';
        bool first = true;
        for (const auto& kv : entries) {
            if (!first) text += ", ";
            first = false;
            json::append_string(text, kv.key());
            text += ": ";
            json::append_string(text, kv.value().get_string());
        }
        text += '}';
    };
    // The text has to be built before the objects are moved into the record below.
    member("{\"category\": ", category_);
    member(", \"subcategory\": ", subcategory_);
    member(", \"section\": ", section_);
    member(", \"description\": ", description);
    member(", \"product_code\": ", product_code);
    map(", \"supplier_codes\": ", codes);
    map(", \"supplier_cells\": ", raw);
    map(", \"supplier_notes\": ", notes);
    map(", \"supplier_headers\": ", headers);
    member(", \"location\": ", location);
    member(", \"stock\": ", stock);
    member(", \"minimum\": ", minimum);
    member(", \"maximum\": ", maximum);
    text += '}';

    // A copy of a record with every key in place skips the duplicate-key checks of
    // thirteen insertions; the values are then set in the keys' order.
    static const json::Object shape{{"category", ""},
                                    {"subcategory", ""},
                                    {"section", ""},
                                    {"description", ""},
                                    {"product_code", ""},
                                    {"supplier_codes", nullptr},
                                    {"supplier_cells", nullptr},
                                    {"supplier_notes", nullptr},
                                    {"supplier_headers", nullptr},
                                    {"location", ""},
                                    {"stock", ""},
                                    {"minimum", ""},
                                    {"maximum", ""}};
    // The assignments below walk the members in the order of shape, so they must match its keys
    // one for one; reordering either side would put values under the wrong keys.
    json::Object product(shape, storage);
    auto field = product.begin();
    (field++)->value() = category_;
    (field++)->value() = subcategory_;
    (field++)->value() = section_;
    (field++)->value() = description;
    (field++)->value() = product_code;
    (field++)->value() = std::move(codes);
    (field++)->value() = std::move(raw);
    (field++)->value() = std::move(notes);
    (field++)->value() = std::move(headers);
    (field++)->value() = location;
    (field++)->value() = stock;
    (field++)->value() = minimum;
    (field++)->value() = maximum;
    // The passage and the record share the same location, so a search hit can be traced back to
    // its product.
    out_.add_owned(std::string(location), std::move(text));
    out_.add_product(std::move(product));
}

// Each non-empty cell is written with its 1-based column: ["Total", "", "42"] gives "1: Total ; 3:
// 42".
void InventoryRules::other(const std::vector<std::string>& cells, const std::string& location) {
    std::string content;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (cells[c].empty()) continue;
        if (!content.empty()) content += " ; ";
        content += std::to_string(c + 1);
        content += ": ";
        content += cells[c];
    }
    out_.add(location, content);
}

// Only exact matches count, so "#N/A " with a trailing space is not reported; the "#" test skips
// the list search for most cells.
void InventoryRules::warn_errors(const std::vector<std::string>& cells, const std::string& location) {
    for (std::size_t c = 0; c < cells.size(); ++c)
        if (!cells[c].empty() && cells[c].front() == '#' && one_of(std::string_view(cells[c]), ERROR_VALUES))
            out_.warnings.push_back(location + ", colonne " + std::to_string(c + 1) + " : " + cells[c]);
}

}  // namespace tavrel::knowledge
