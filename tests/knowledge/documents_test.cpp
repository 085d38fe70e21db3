// The DOCX, PDF, CSV and text readers, on documents made by LibreOffice and Ghostscript
// and on small files written here.

#include <gtest/gtest.h>

#include <functional>

#include "base/refusal.h"
#include "documents.h"
#include "knowledge/readers/readers.h"

namespace tavrel::knowledge {
namespace {

using testing::fixture;
using testing::refusal_of;

std::vector<std::pair<std::string, std::string>> pairs(const Extraction& x) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : x.chunks) out.emplace_back(c.location, c.text);
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Docx, ParagraphsCountedWithEmptyOnesThenTables) {
    const Extraction x = read_docx(fixture("procedure.docx"));
    EXPECT_EQ(pairs(x), (Pairs{{"paragraphe 1", "Procédure de réception"},
                               {"paragraphe 3", "Vérifier le bon de livraison XB-100."},
                               {"paragraphe 4", "Signer le registre."},
                               {"tableau 1, ligne 1", "Code ; Quantité ; Étagère"},
                               {"tableau 1, ligne 2", "GV-6 ; 4 ; A"}}));
    EXPECT_TRUE(x.products.empty());
}

TEST(Docx, RunsTabsBreaksAndTextBoxes) {
    const std::string w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    const std::string body =
        "<w:document " + w + "><w:body>" +
        R"(<w:p><w:r><w:t xml:space="preserve">Réf </w:t></w:r><w:hyperlink><w:r><w:t>AB-1</w:t></w:r></w:hyperlink><w:r><w:tab/><w:t>x</w:t><w:br/><w:t>y</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t>ancre</w:t><w:drawing><w:txbxContent><w:p><w:r><w:t>boîte</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r></w:p>)"
        R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr>)"
        R"(<w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>)"
        R"(<w:sdt><w:sdtContent><w:p><w:r><w:t>contrôle</w:t></w:r></w:p></w:sdtContent></w:sdt>)"
        "</w:body></w:document>";
    const Extraction x = read_docx(testing::make_zip({{"word/document.xml", body}}));
    EXPECT_EQ(pairs(x), (Pairs{{"paragraphe 1", "Réf AB-1\tx\ny"},
                               {"paragraphe 2", "ancre"},
                               {"paragraphe 3", "contrôle"},
                               {"tableau 1, ligne 1", "a\nb ; "}}));  // a row of one empty cell adds nothing
}

TEST(Docx, DamagedFilesAreRefused) {
    const std::string damaged = "Document Word illisible : le fichier est endommagé ou n’est pas un document .docx.";
    const std::string good = fixture("procedure.docx");
    for (const std::string& bytes :
         {good.substr(0, 300), std::string("not a zip"), testing::make_zip({{"word/other.xml", "<a/>"}}),
          testing::make_zip({{"word/document.xml", "<w:document><w:body><w:p>"}}),
          testing::with_declared_size(good, 10)})
        EXPECT_EQ(refusal_of([&] { read_docx(bytes); }), damaged);
    // Chunks limit: paragraphs and table rows together.
    std::string many = "<document><body>";
    for (int i = 0; i < 6001; ++i) many += "<p><r><t>x</t></r></p>";
    many += "<tbl>";
    for (int i = 0; i < 6001; ++i) many += "<tr><tc><p><r><t>y</t></r></p></tc></tr>";
    many += "</tbl></body></document>";
    EXPECT_EQ(refusal_of([&] {
                  read_docx(testing::make_zip({{"word/document.xml", many}}));
              }),
              "Document trop long : divisez-le en plusieurs fichiers.");
}

// A PDF of `pages` empty pages written by hand, with an exact cross-reference table.
std::string empty_pages_pdf(int pages) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(i + 3) + " 0 R ";
    objects.push_back("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
    for (int i = 0; i < pages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

TEST(Pdf, OnePassagePerPageAndAWarningPerBlankPage) {
    const Extraction x = read_pdf(fixture("pages.pdf"));
    ASSERT_EQ(x.chunks.size(), 2u);
    EXPECT_EQ(x.chunks[0].location, "page 1");
    EXPECT_NE(x.chunks[0].text.find("Catalogue page one: XB-100 breaker"), std::string::npos);
    EXPECT_EQ(x.chunks[1].location, "page 3");
    EXPECT_NE(x.chunks[1].text.find("GV-6 terminal block"), std::string::npos);
    EXPECT_EQ(x.warnings, std::vector<std::string>{"Page 2 sans texte extractible (OCR non disponible)."});
}

TEST(Pdf, Refusals) {
    EXPECT_EQ(refusal_of([] { read_pdf(fixture("protected.pdf")); }),
              "PDF protégé : fournissez une copie lisible sans mot de passe.");
    EXPECT_EQ(refusal_of([] { read_pdf(empty_pages_pdf(1001)); }), "PDF limité à 1 000 pages.");
    const Extraction thousand = read_pdf(empty_pages_pdf(1000));
    EXPECT_TRUE(thousand.chunks.empty());
    EXPECT_EQ(thousand.warnings.size(), 1000u);
    const std::string damaged = "PDF illisible : le fichier est endommagé ou n’est pas un PDF.";
    const std::string good = fixture("pages.pdf");
    EXPECT_EQ(refusal_of([&] { read_pdf(good.substr(0, 200)); }), damaged);
    EXPECT_EQ(refusal_of([] { read_pdf("%PDF-1.4\nnothing here\n"); }), damaged);
    EXPECT_EQ(refusal_of([] { read_pdf(""); }), damaged);
}

TEST(Pdf, BrokenCrossReferenceIsRebuiltFromTheObjects) {
    // Poppler reconstructs a cross-reference table whose offsets are wrong by scanning
    // the objects: the text is still the user's, so it is read rather than refused.
    std::string pdf = fixture("pages.pdf");
    const auto xref = pdf.rfind("startxref");
    ASSERT_NE(xref, std::string::npos);
    pdf.replace(xref, std::string::npos, "startxref\n999999\n%%EOF\n");
    const Extraction x = read_pdf(pdf);
    ASSERT_FALSE(x.chunks.empty());
    EXPECT_NE(x.chunks[0].text.find("XB-100"), std::string::npos);
}

TEST(Csv, SeparatorDetectionAndQuoting) {
    struct Case {
        const char* what;
        std::string bytes;
        Pairs expected;
    };
    const Case cases[] = {
        {"semicolons",
         "Code;Libellé;Prix\nAB-1;Disjoncteur;12,50\n\nCD-2;Câble;3\n",
         {{"ligne 1", "Code ; Libellé ; Prix"},
          {"ligne 2", "AB-1 ; Disjoncteur ; 12,50"},
          {"ligne 4", "CD-2 ; Câble ; 3"}}},
        {"tabs", "a\tb\nc\td\n", {{"ligne 1", "a ; b"}, {"ligne 2", "c ; d"}}},
        {"no separator: commas",
         "une seule colonne\nencore une\n",
         {{"ligne 1", "une seule colonne"}, {"ligne 2", "encore une"}}},
        {"quoted fields",
         "nom,adresse\n\"Dupont, Jean\",\"12 rue \"\"Haute\"\"\"\n\"deux\nlignes\",x\n",
         {{"ligne 1", "nom ; adresse"},
          {"ligne 2", "Dupont, Jean ; 12 rue \"Haute\""},
          {"ligne 3", "deux\nlignes ; x"}}},
        {"quoted with semicolons", "\"a;1\";\"b\"\n\"c\";\"d\"\n", {{"ligne 1", "a;1 ; b"}, {"ligne 2", "c ; d"}}},
        {"empty fields", "a,,b\r\n,\r\n", {{"ligne 1", "a ;  ; b"}, {"ligne 2", " ; "}}},
        {"BOM and Windows-1252", "\xEF\xBB\xBFx;y\n", {{"ligne 1", "x ; y"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pairs(read_csv(c.bytes)), c.expected) << c.what;
    EXPECT_EQ(pairs(read_csv("prix;\x80\n")), (Pairs{{"ligne 1", "prix ; €"}}));  // not UTF-8: Windows-1252
}

TEST(Csv, OnlyTheFirst8192CharactersDecide) {
    // Commas throughout the sample, semicolons only after it: comma-separated.
    std::string bytes;
    while (bytes.size() < 8192) bytes += "a,b\n";
    bytes += "c;d,e\n";
    const Extraction x = read_csv(bytes);
    EXPECT_EQ(x.chunks.back().text, "c;d ; e");
}

TEST(Text, LinesAndEncodings) {
    EXPECT_EQ(pairs(read_lines("# Titre\n\n  \nligne *3*\r\nfin")),
              (Pairs{{"ligne 1", "# Titre"}, {"ligne 4", "ligne *3*"}, {"ligne 5", "fin"}}));
    EXPECT_EQ(pairs(read_lines("caf\xE9 cr\xE8me\n")), (Pairs{{"ligne 1", "café crème"}}));
    EXPECT_EQ(refusal_of([] { read_lines("a\x81z"); }),
              "Encodage du texte non reconnu : enregistrez le fichier en UTF-8.");
    // A line of exactly 3600 characters (two bytes each) gives two chunks of 1800.
    std::string line;
    for (int i = 0; i < 3600; ++i) line += "é";
    const Extraction x = read_lines(line + "\nsuite");
    ASSERT_EQ(x.chunks.size(), 3u);
    EXPECT_EQ(x.chunks[0].location, "ligne 1");
    EXPECT_EQ(x.chunks[1].location, "ligne 1");
    EXPECT_EQ(x.chunks[0].text.size(), 3600u);
    EXPECT_EQ(x.chunks[2].location, "ligne 2");
}

TEST(Passages, LimitIsCheckedBeforeEachAddition) {
    Extraction x;
    for (int i = 0; i < 12001; ++i) x.add("l", "t");  // the 12 001st comes with exactly 12 000 collected
    EXPECT_EQ(refusal_of([&] { x.add("l", "t"); }), "Document trop long : divisez-le en plusieurs fichiers.");
    EXPECT_EQ(x.chunks.size(), 12001u);
    Extraction empty;
    empty.add("l", "");
    EXPECT_EQ(
        refusal_of([&] { empty.require_text(); }),
        "Aucun texte lisible. Les images et PDF numérisés nécessitent un OCR, non disponible dans cette version.");
}

}  // namespace
}  // namespace tavrel::knowledge
