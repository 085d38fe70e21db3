#include <gtest/gtest.h>

#include "base/refusal.h"
#include "documents.h"
#include "knowledge/readers/cell_text.h"
#include "knowledge/readers/readers.h"
#include "knowledge/readers/xlsx_reader.h"

namespace tavrel::knowledge {
namespace {

using testing::fixture;
using testing::make_xlsx;
using testing::refusal_of;

const json::Object& product_at(const Extraction& x, std::size_t i) {
    return x.products.at(i).as_object();
}

// The inventory written by LibreOffice: header, shelves, sub-categories, a separator,
// codes with leading zeros, supplier cells that are not codes, a retailer note, a
// Total row and error values from formulas.
TEST(XlsxInventory, ReadsTheLayoutOfTheSheet) {
    const Extraction x = read_xlsx(fixture("inventaire.xlsx"));
    ASSERT_EQ(x.products.size(), 4u);

    const auto& first = product_at(x, 0);
    EXPECT_EQ(first.at("category"), "Disjoncteurs");
    EXPECT_EQ(first.at("subcategory"), "SIEMENS");
    EXPECT_EQ(first.at("section"), "Étagère A");
    EXPECT_EQ(first.at("description"), "Disjoncteur 15 A");
    EXPECT_EQ(first.at("product_code"), "00042");                                     // 42 in a "00000" cell
    EXPECT_EQ(json::write(first.at("supplier_codes")), R"({"Tradelco": "XB-100"})");  // X and n/a are not codes
    EXPECT_EQ(json::write(first.at("supplier_cells")),
              R"({"Tradelco": "XB-100", "Guillevin": "X", "Westburne": "n/a"})");
    EXPECT_EQ(json::write(first.at("supplier_headers")),
              R"J({"Tradelco": "Code Tradelco", "Guillevin": "Guillevin (code)", "Westburne": "Westburne"})J");
    EXPECT_EQ(first.at("location"), "Disjoncteurs · ligne 6");
    EXPECT_EQ(first.at("stock"), "12");
    EXPECT_EQ(first.at("minimum"), "2");
    EXPECT_EQ(first.at("maximum"), "20");

    const auto& second = product_at(x, 1);
    EXPECT_EQ(json::write(second.at("supplier_codes")), R"({"Tradelco": "XB-1000"})");  // #N/A is not a code
    EXPECT_EQ(json::write(second.at("supplier_notes")), R"({"Westburne": "Canac 12345"})");
    EXPECT_EQ(second.at("supplier_cells").as_object().at("Guillevin"), "#N/A");  // the cached formula value

    const auto& third = product_at(x, 2);
    EXPECT_EQ(third.at("subcategory"), "Borniers");
    EXPECT_EQ(third.at("section"), "Tablette 3");
    EXPECT_EQ(json::write(third.at("supplier_codes")), R"({"Guillevin": "GV-6"})");  // "?" is not one

    // A date cell, fractions and a boolean keep their values as text.
    const auto& fourth = product_at(x, 3);
    EXPECT_EQ(fourth.at("stock"), "2024-03-15 10:30:00");
    EXPECT_EQ(fourth.at("minimum"), "0.25");
    EXPECT_EQ(fourth.at("maximum"), "1.5");

    EXPECT_EQ(json::write(x.categories), R"({"Disjoncteurs": 4})");
    EXPECT_EQ(x.warnings, (std::vector<std::string>{"Disjoncteurs · ligne 7, colonne 7 : #N/A",
                                                    "Notes · ligne 3, colonne 1 : #DIV/0!"}));

    std::vector<std::string> locations;
    for (const auto& c : x.chunks) locations.push_back(c.location);
    // No chunk for the header, the shelves, the separator or the empty rows.
    EXPECT_EQ(locations,
              (std::vector<std::string>{"Disjoncteurs · ligne 1", "Disjoncteurs · ligne 5", "Disjoncteurs · ligne 6",
                                        "Disjoncteurs · ligne 7", "Disjoncteurs · ligne 10", "Disjoncteurs · ligne 11",
                                        "Disjoncteurs · ligne 12", "Disjoncteurs · ligne 13", "Notes · ligne 1",
                                        "Notes · ligne 3"}));
    EXPECT_EQ(x.chunks[1].text, "Sous-catégorie : SIEMENS");
    EXPECT_EQ(x.chunks[2].text, json::write(first));
    EXPECT_EQ(x.chunks[6].text, "1: TOTAL ; 3: 117");  // Total is no product; the formula's cached sum
    EXPECT_EQ(x.chunks[8].text, "1: Commande à passer ; 3: 12");
}

TEST(XlsxInventory, HeaderRulesForSuppliersAndProductColumn) {
    // Two Guillevin columns: the later one wins but Guillevin keeps its first place;
    // the last "produit" column is the product column; a header matching two
    // suppliers belongs to the first in the order Tradelco, Guillevin, Westburne, Lumen.
    const std::string sheet = R"(<sheetData>
<row r="1"><c r="A1" t="inlineStr"><is><t>Description</t></is></c><c r="B1" t="inlineStr"><is><t>Guill. ancien</t></is></c>
<c r="C1" t="inlineStr"><is><t>Lumen</t></is></c><c r="D1" t="inlineStr"><is><t>Produit</t></is></c>
<c r="E1" t="inlineStr"><is><t>N° PRODUIT</t></is></c><c r="F1" t="inlineStr"><is><t>Guillevin</t></is></c>
<c r="G1" t="inlineStr"><is><t>West/Tradel</t></is></c></row>
<row r="2"><c r="A2" t="inlineStr"><is><t>  Câble  </t></is></c><c r="B2" t="inlineStr"><is><t>OLD-1</t></is></c>
<c r="C2" t="inlineStr"><is><t>Amazon B07</t></is></c><c r="D2" t="inlineStr"><is><t>P-1</t></is></c>
<c r="E2" t="inlineStr"><is><t>P-2</t></is></c><c r="F2" t="inlineStr"><is><t>GV-9</t></is></c>
<c r="G2" t="inlineStr"><is><t>na</t></is></c></row>
</sheetData>)";
    const Extraction x = read_xlsx(make_xlsx(sheet));
    ASSERT_EQ(x.products.size(), 1u);
    const auto& p = product_at(x, 0);
    EXPECT_EQ(p.at("description"), "Câble");
    EXPECT_EQ(p.at("product_code"), "P-2");
    EXPECT_EQ(json::write(p.at("supplier_headers")),
              R"({"Guillevin": "Guillevin", "Lumen": "Lumen", "Tradelco": "West/Tradel"})");
    EXPECT_EQ(json::write(p.at("supplier_codes")), R"({"Guillevin": "GV-9"})");
    EXPECT_EQ(json::write(p.at("supplier_notes")), R"({"Lumen": "Amazon B07"})");
    EXPECT_EQ(json::write(p.at("supplier_cells")), R"({"Guillevin": "GV-9", "Lumen": "Amazon B07", "Tradelco": "na"})");
    EXPECT_EQ(p.at("stock"), "Amazon B07");  // third cell, whatever its column means
    EXPECT_EQ(p.at("category"), "Feuille");
}

TEST(XlsxInventory, RowsBeforeAnyHeaderAreNotProducts) {
    const std::string sheet = R"(<sheetData>
<row r="4"><c r="A4" t="inlineStr"><is><t>Disjoncteur</t></is></c><c r="C4"><v>3</v></c></row>
<row r="9"><c r="A9" t="inlineStr"><is><t>Fuse Holder</t></is></c></row>
<row r="10"><c r="A10" t="inlineStr"><is><t>- - _ **</t></is></c></row>
<row r="11"><c r="A11" t="inlineStr"><is><t>Siemens</t></is></c><c r="B11"><v>1</v></c></row>
</sheetData>)";
    const Extraction x = read_xlsx(make_xlsx(sheet));
    EXPECT_TRUE(x.products.empty());
    ASSERT_EQ(x.chunks.size(), 3u);
    EXPECT_EQ(x.chunks[0].location, "Feuille · ligne 4");  // numbered as the sheet numbers it
    EXPECT_EQ(x.chunks[0].text, "1: Disjoncteur ; 3: 3");
    EXPECT_EQ(x.chunks[1].text, "Sous-catégorie : Fuse Holder");
    EXPECT_EQ(x.chunks[2].text, "1: Siemens ; 2: 1");  // not alone on its row: no sub-category
}

// First cells of rows that have other cells too, after a header: what they fold to
// decides the rule, whatever their case or Unicode form ("E" + U+0301 is "É").
TEST(XlsxInventory, FirstCellsBesideOtherCells) {
    const std::pair<std::string, std::string> cases[] = {
        {"TOTAL", "other"},        {"Totaux", "product"},
        {"Tablette 4", "section"}, {"E\u0301tage\u0300re 2", "section"},
        {"ÉTAGÈRE", "section"},    {"descriptions", "product"},
        {"Etag", "product"},       {"Disjoncteur é", "product"},
    };
    for (const auto& [first, rule] : cases) {
        const std::string sheet = R"(<sheetData>
<row r="1"><c r="A1" t="inlineStr"><is><t>Description</t></is></c><c r="B1" t="inlineStr"><is><t>Tradelco</t></is></c></row>
<row r="2"><c r="A2" t="inlineStr"><is><t>)" +
                                  first + R"(</t></is></c><c r="B2" t="inlineStr"><is><t>XB-1</t></is></c></row>
</sheetData>)";
        const Extraction x = read_xlsx(make_xlsx(sheet));
        const std::string got = !x.products.empty() ? "product" : x.chunks.empty() ? "section" : "other";
        EXPECT_EQ(got, rule) << first;
    }
}

TEST(XlsxCells, NumbersFormatsAndDateSystems) {
    const std::string styles =
        R"(<numFmts><numFmt numFmtId="164" formatCode="00000"/><numFmt numFmtId="165" formatCode="dd/mm/yyyy\ hh:mm"/><numFmt numFmtId="166" formatCode="0.00&quot; h&quot;"/></numFmts>
<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="14"/><xf numFmtId="166"/></cellXfs>)";
    const std::string sheet = R"(<sheetData><row r="1">
<c r="A1" t="inlineStr"><is><t>valeurs</t></is></c><c r="B1" s="1"><v>42</v></c><c r="C1"><v>12.0</v></c>
<c r="D1"><v>1E+20</v></c><c r="E1"><v>0.1</v></c><c r="F1" s="2"><v>45366.4375</v></c><c r="G1" s="3"><v>1</v></c>
<c r="H1" t="b"><v>0</v></c><c r="I1" s="4"><v>7.5</v></c><c r="J1" t="str"><f>A1</f><v> calculé </v></c>
<c r="K1"><f>1+1</f></c><c r="L1"><v>123456789012345678901234</v></c><c r="M1" s="1"><v>-42.9</v></c>
<c r="N1" t="d"><v>2024-02-29T08:05:03</v></c><c r="O1"><v>0.00001</v></c></row></sheetData>)";
    auto cells = [&](const std::string& workbook_pr) {
        return read_xlsx(make_xlsx(sheet, {}, workbook_pr, styles)).chunks.at(0).text;
    };
    EXPECT_EQ(cells(""),
              "1: valeurs ; 2: 00042 ; 3: 12 ; 4: 100000000000000000000 ; 5: 0.1 ; 6: 2024-03-15 10:30:00 ; "
              "7: 1900-01-01 00:00:00 ; 8: False ; 9: 7.5 ; 10: calculé ; 12: 123456789012345678901234 ; "
              "13: -0042 ; 14: 2024-02-29 08:05:03 ; 15: 1e-05");
    EXPECT_NE(cells(R"(<workbookPr date1904="1"/>)").find("6: 2028-03-16 10:30:00 ; 7: 1904-01-02 00:00:00"),
              std::string::npos);
}

TEST(XlsxCells, TheFictitiousLeapDayOf1900) {
    const NumberFormat date{NumberFormat::DATE, 0};
    const std::pair<const char*, const char*> cases[] = {
        {"59", "1900-02-28 00:00:00"},         {"60", "1900-02-28 00:00:00"},
        {"61", "1900-03-01 00:00:00"},         {"0.5", "12:00:00"},
        {"1", "1900-01-01 00:00:00"},          {"0", "00:00:00"},
        {"2.99999999", "1900-01-03 00:00:00"},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(number_text(raw, date, false), expected) << raw;
    // A time of day alone, in either date system, and a negative serial, which is a date.
    EXPECT_EQ(number_text("0.4375578703703704", date, true), "10:30:05");
    EXPECT_EQ(number_text("-0.5", date, false), "1899-12-29 12:00:00");
    // ISO dates (cells of type "d"): a date alone and a time alone keep their forms.
    const std::pair<const char*, const char*> iso[] = {
        {"2024-03-15", "2024-03-15"},
        {"2024-03-15T10:30:05", "2024-03-15 10:30:05"},
        {"2024-03-15T10:30:05.250", "2024-03-15 10:30:05"},
        {"10:30:05", "10:30:05"},
    };
    for (const auto& [raw, expected] : iso) EXPECT_EQ(iso_date_text(raw), expected) << raw;
    EXPECT_EQ(classify_format(0, "General").kind, NumberFormat::GENERAL);
    EXPECT_EQ(classify_format(1, "").kind, NumberFormat::GENERAL);
    EXPECT_EQ(classify_format(170, "0").kind, NumberFormat::GENERAL);  // one zero does not pad
    EXPECT_EQ(classify_format(170, "[Red]0.00").kind, NumberFormat::GENERAL);
    EXPECT_EQ(classify_format(170, "[h]:mm").kind, NumberFormat::DATE);
    EXPECT_EQ(classify_format(170, "\"dm\"0").kind, NumberFormat::GENERAL);
}

TEST(XlsxLimits, DeclaredAndActualSizeOfASheet) {
    const std::string too_large = "Feuille trop grande pour cet import (100 000 lignes / 300 colonnes).";
    const std::string cell = R"(<c t="inlineStr"><is><t>a</t></is></c>)";
    EXPECT_EQ(refusal_of([&] { read_xlsx(make_xlsx(R"(<dimension ref="A1:B100001"/><sheetData/>)")); }), too_large);
    EXPECT_EQ(refusal_of([&] { read_xlsx(make_xlsx(R"(<dimension ref="A1:KO2"/><sheetData/>)")); }), too_large);
    EXPECT_EQ(refusal_of([&] { read_xlsx(make_xlsx("<sheetData><row r=\"100001\">" + cell + "</row></sheetData>")); }),
              too_large);
    EXPECT_EQ(
        refusal_of([&] { read_xlsx(make_xlsx(R"(<sheetData><row r="1"><c r="KO1"><v>1</v></c></row></sheetData>)")); }),
        too_large);
    // At the limits themselves: read.
    EXPECT_NO_THROW(read_xlsx(make_xlsx(
        R"(<dimension ref="A1:KN100000"/><sheetData><row r="100000"><c r="KN100000"><v>1</v></c></row></sheetData>)")));

    // The passage limit stops the stream: more than 12 000 rows of text.
    std::string rows = "<sheetData>";
    for (int r = 1; r <= 12002; ++r) rows += "<row>" + cell + "</row>";
    rows += "</sheetData>";
    EXPECT_EQ(refusal_of([&] { read_xlsx(make_xlsx(rows)); }),
              "Document trop long : divisez-le en plusieurs fichiers.");
}

TEST(XlsxLimits, ColumnRangeComesFromTheDimension) {
    // Missing cells are empty up to the declared last column, so a short product row
    // still has all its supplier cells.
    const std::string sheet = R"(<dimension ref="A1:D2"/><sheetData>
<row r="1"><c r="A1" t="inlineStr"><is><t>Description</t></is></c><c r="D1" t="inlineStr"><is><t>Lumen</t></is></c></row>
<row r="2"><c r="A2" t="inlineStr"><is><t>Lampe</t></is></c></row></sheetData>)";
    const Extraction x = read_xlsx(make_xlsx(sheet));
    ASSERT_EQ(x.products.size(), 1u);
    EXPECT_EQ(json::write(product_at(x, 0).at("supplier_cells")), R"({"Lumen": ""})");
}

TEST(XlsxDamaged, RefusedWithoutCrash) {
    const std::string damaged = "Classeur Excel illisible : le fichier est endommagé ou n’est pas un classeur .xlsx.";
    const std::string good = fixture("inventaire.xlsx");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"truncated", good.substr(0, good.size() / 2)},
        {"not a zip", "PK\x03\x04 nothing else"},
        {"empty", ""},
        {"no workbook", testing::make_zip({{"hello.txt", "hi"}})},
        {"bad xml", make_xlsx("<sheetData><row><c>")},
        {"shared string out of range", make_xlsx(R"(<sheetData><row><c t="s"><v>7</v></c></row></sheetData>)")},
        {"entity bomb",
         testing::make_zip({{"xl/workbook.xml",
                             "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                             "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                             "<workbook><sheets><sheet name=\"&c;\" r:id=\"x\"/></sheets></workbook>"}})},
        {"lying sizes", testing::with_declared_size(good, 100)},
    };
    for (const auto& [what, bytes] : cases) EXPECT_EQ(refusal_of([&] { read_xlsx(bytes); }), damaged) << what;
}

TEST(XlsxDamaged, DeclaredUncompressedTotalIsCheckedBeforeInflating) {
    // Two small entries declaring 80 MiB each: together over the 150 MiB allowed,
    // refused on what they declare, before anything is inflated.
    const std::string zip =
        testing::with_declared_size(testing::make_zip({{"a.xml", "<a/>"}, {"b.xml", "<b/>"}}), 80u << 20);
    EXPECT_EQ(refusal_of([&] { read_xlsx(zip); }), "Document décompressé trop volumineux.");
    EXPECT_EQ(refusal_of([&] { read_docx(zip); }), "Document décompressé trop volumineux.");
}

}  // namespace
}  // namespace tavrel::knowledge
