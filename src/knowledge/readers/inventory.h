#pragma once

// The layout of an electrical-parts inventory sheet: a header row starting with
// "Description" names the product-number column and the supplier columns; shelf rows
// ("Étagère …", "Tablette …") and sub-category rows set where the following products
// are; product rows become ProductRecords; every other row becomes a passage.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "knowledge/extraction.h"
#include "knowledge/readers/xlsx_reader.h"

namespace tavrel::knowledge {

// First-cell texts (folded) that start a sub-category.
inline constexpr std::array<std::string_view, 15> SECTION_TITLES{"fuse holder",
                                                                 "switch 240v",
                                                                 "switch 600v",
                                                                 "****nipples****",
                                                                 "panneau exterieur",
                                                                 "panneau interieur",
                                                                 "interlock boite a pain",
                                                                 "225a (guillevin = 200a)",
                                                                 "125a",
                                                                 "400a",
                                                                 "600a",
                                                                 "siemens",
                                                                 "borniers",
                                                                 "caniveau",
                                                                 "terminaux"};

class InventoryRules : public SheetRows {
public:
    explicit InventoryRules(Extraction& out) : out_(out) {}
    void begin_sheet(std::string_view title) override;
    void row(std::int64_t number, const std::vector<std::string>& cells) override;

private:
    struct Supplier {
        std::string name;
        std::size_t column;
        std::string header;
    };

    void header(const std::vector<std::string>& cells);
    void product(const std::vector<std::string>& cells, const std::string& location);
    void other(const std::vector<std::string>& cells, const std::string& location);
    void warn_errors(const std::vector<std::string>& cells, const std::string& location);

    Extraction& out_;
    std::string title_;
    std::string category_;
    bool has_header_ = false;
    std::string section_;
    std::string subcategory_;
    std::vector<Supplier> suppliers_;
    std::size_t product_column_ = 0;  // 1-based; 0 when the header has none
    json::Object headers_;            // supplier name → header text, as every product repeats it
};

}  // namespace tavrel::knowledge
