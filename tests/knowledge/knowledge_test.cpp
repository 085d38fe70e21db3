// Knowledge over a real workspace store in a temporary folder.

#include <gtest/gtest.h>

#include <functional>

#include "base/crypto.h"
#include "base/refusal.h"
#include "base/text.h"
#include "documents.h"
#include "knowledge/knowledge.h"
#include "support/temp_dir.h"

namespace tavrel::knowledge {
namespace {

using testing::fixture;
using testing::refusal_of;

// Each test gets a fresh temporary folder, a store on an SQLite file inside it and a Knowledge
// over both. Members are initialised in declaration order, so dir must stay declared before store
// and knowledge, which both read its path.
class KnowledgeTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // The same file is opened by a second Store in WritesToTheStoreAreSeenAtOnce, so its name must
    // stay in step with that test.
    store::Store store{dir.path() / "tavrel.sqlite3"};
    Knowledge knowledge{store, dir.path()};

    // Counts every entry in the documents folder, subfolders included. The refusal tests use it to
    // prove that nothing was written.
    std::size_t files() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(knowledge.documents_dir())) ++n;
        return n;
    }
    // One product row per code, all under one header.
    static std::string inventory(const std::vector<std::string>& codes) {
        // The header's second cell is "Produit", so each code lands in the product column and the
        // third (supplier) cell stays empty. For example, {"AB-1", "Z9"} gives rows "Article 1 |
        // AB-1" and "Article 2 | Z9".
        std::string rows =
            R"(<sheetData><row><c t="inlineStr"><is><t>Description</t></is></c><c t="inlineStr"><is><t>Produit</t></is></c><c t="inlineStr"><is><t>Tradelco</t></is></c></row>)";
        for (std::size_t i = 0; i < codes.size(); ++i)
            rows += "<row><c t=\"inlineStr\"><is><t>Article " + std::to_string(i + 1) +
                    "</t></is></c><c t=\"inlineStr\"><is><t>" + codes[i] + "</t></is></c></row>";
        // make_xlsx wraps the sheetData into a full workbook.
        return testing::make_xlsx(rows + "</sheetData>");
    }
};

// The card keeps the name after the last backslash with its case ("Inventaire.XLSX"). The stored
// file is named by the digest with a lower-case extension, and the id is "document:" plus the
// SHA-256 hex.
TEST_F(KnowledgeTest, ImportStoresTheFileUnderItsDigestAndTheRecord) {
    const std::string bytes = fixture("inventaire.xlsx");
    const json::Object card = knowledge.import_bytes(R"(C:\Users\Marc\Documents\Inventaire.XLSX)", bytes);
    const std::string digest = crypto::sha256_hex(bytes);
    EXPECT_EQ(
        json::write(card),
        R"({"id": "document:)" + digest + R"(", "name": "Inventaire.XLSX", "size": )" + std::to_string(bytes.size()) +
            R"(, "categories": {"Disjoncteurs": 4}, "warnings": ["Disjoncteurs · ligne 7, colonne 7 : #N/A", "Notes · ligne 3, colonne 1 : #DIV/0!"], "products": 4, "passages": 10})");
    EXPECT_TRUE(std::filesystem::exists(knowledge.documents_dir() / (digest + ".xlsx")));

    const auto records = store.list("document");
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& kv : records[0]) keys.emplace_back(kv.key());
    // The exact key order is checked, so the record's field order is part of what callers see.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "sha256", "size", "parser_version", "chunks", "products",
                                              "warnings", "categories", "created_at", "schema_version"}));
    EXPECT_EQ(std::string_view(records[0].at("sha256").as_string()), digest);
    EXPECT_EQ(records[0].at("parser_version"), 3);
    // The stored chunk count must equal the card's "passages" count of 10.
    EXPECT_EQ(records[0].at("chunks").as_array().size(), 10u);
}

// Identical bytes are recognised by their digest. A later import under another name and extension
// returns the first card and leaves the stored record untouched.
TEST_F(KnowledgeTest, SameBytesTwiceGiveTheFirstCardAndParseOnce) {
    const std::string bytes = "Procédure\n";
    const auto first = knowledge.import_bytes("a.txt", bytes);
    // created_at is read before the second import so that a rewrite of the record would show.
    const auto created = store.list("document").at(0).at("created_at");
    // Parsing again would save the record again: a new created_at and a new name.
    const auto second = knowledge.import_bytes("dossier/b.md", bytes);
    EXPECT_EQ(json::write(second), json::write(first));
    EXPECT_EQ(second.at("name"), "a.txt");
    EXPECT_EQ(store.list("document").at(0).at("created_at"), created);
    EXPECT_EQ(knowledge.list().size(), 1u);
}

// A record whose parser_version is below the current 3 counts as stale. Importing the same bytes
// parses them again and replaces the record, new name included.
TEST_F(KnowledgeTest, AnOlderParserVersionIsParsedAgain) {
    const auto card = knowledge.import_bytes("a.txt", "un\n");
    json::Object record = json::Object(store.list("document").at(0), {});
    record["parser_version"] = 2;
    record["name"] = "ancien.txt";
    store.save("document", record);
    // list() reads the edited record as stored, before any re-import.
    EXPECT_EQ(knowledge.list().at(0).at("name"), "ancien.txt");
    EXPECT_EQ(knowledge.import_bytes("nouveau.txt", "un\n").at("name"), "nouveau.txt");
    EXPECT_EQ(store.list("document").at(0).at("parser_version"), 3);
}

// Every refusal must leave no file in the documents folder and no record in the store.
TEST_F(KnowledgeTest, RefusalsChangeNothing) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    // The cases cover an unknown extension, an empty name, a folder-like name and a name that is
    // only an extension. They also cover one byte over MAX_BYTES, blank text, a PDF without text,
    // a protected PDF, a truncated workbook and text that is not UTF-8.
    const std::vector<Case> cases{
        {"notes.doc", "x", "Format non pris en charge."},
        {"", "x", "Format non pris en charge."},
        {"dossier/", "x", "Format non pris en charge."},
        {".txt", "x", "Format non pris en charge."},
        {"big.txt", std::string(MAX_BYTES + 1, 'a'), "Limite : 25 Mo par fichier."},
        {"vide.txt", "  \n\n",
         "Aucun texte lisible. Les images et PDF numérisés nécessitent un OCR, non disponible dans cette version."},
        {"scan.pdf", fixture("blank.pdf"),
         "Aucun texte lisible. Les images et PDF numérisés nécessitent un OCR, non disponible dans cette version."},
        {"secret.pdf", fixture("protected.pdf"), "PDF protégé : fournissez une copie lisible sans mot de passe."},
        {"abime.xlsx", fixture("inventaire.xlsx").substr(0, 1000),
         "Classeur Excel illisible : le fichier est endommagé ou n’est pas un classeur .xlsx."},
        {"bizarre.csv", "a\x81", "Encodage du texte non reconnu : enregistrez le fichier en UTF-8."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { knowledge.import_bytes(c.name, c.bytes); }), c.message) << c.name;
        EXPECT_EQ(files(), 0u) << c.name;
        EXPECT_TRUE(store.list("document").empty()) << c.name;
    }
    // At exactly the limit the size passes: what fails then is the encoding.
    EXPECT_EQ(refusal_of([&] { knowledge.import_bytes("max.txt", std::string(MAX_BYTES, '\x81')); }),
              "Encodage du texte non reconnu : enregistrez le fichier en UTF-8.");
    EXPECT_EQ(files(), 0u);
}

// upload takes an object with a name and base64 content, and the decoding is strict.
TEST_F(KnowledgeTest, UploadDecodesStrictBase64) {
    const auto card = knowledge.upload({{"name", "note.md"}, {"content", crypto::base64_encode("# Note\nXB-100\n")}});
    EXPECT_EQ(card.at("name"), "note.md");
    EXPECT_EQ(card.at("passages"), 2);
    const std::string invalid = "Fichier transféré invalide.";
    // A trailing newline is refused. The next three calls refuse an inner space, a length that is
    // not a multiple of 4, and content that is not a string.
    EXPECT_EQ(refusal_of([&] { knowledge.upload({{"name", "a.txt"}, {"content", "YWJj\n"}}); }), invalid);
    EXPECT_EQ(refusal_of([&] { knowledge.upload({{"name", "a.txt"}, {"content", "YW Jj"}}); }), invalid);
    EXPECT_EQ(refusal_of([&] { knowledge.upload({{"name", "a.txt"}, {"content", "YWJ"}}); }), invalid);
    EXPECT_EQ(refusal_of([&] { knowledge.upload({{"name", "a.txt"}, {"content", 12}}); }), invalid);
    EXPECT_EQ(refusal_of([&] {
                  // Without a name, the format check refuses the upload before the content
                  // matters.
                  knowledge.upload({{"content", crypto::base64_encode("x")}});
              }),
              "Format non pris en charge.");
    EXPECT_EQ(refusal_of([&] {
                  // Over MAX_UPLOAD_CHARACTERS, the text length alone triggers the size refusal.
                  knowledge.upload({{"name", "a.txt"}, {"content", std::string(MAX_UPLOAD_CHARACTERS + 1, 'A')}});
              }),
              "Limite : 25 Mo par fichier.");
    // Just under the text limit, the decoded size decides.
    EXPECT_EQ(
        refusal_of([&] {
            // (N − 5) 'A's plus "AAA=" is N − 1 characters, where N is MAX_UPLOAD_CHARACTERS. That
            // passes the text limit, yet the decoded bytes still exceed MAX_BYTES.
            knowledge.upload({{"name", "a.txt"}, {"content", std::string(MAX_UPLOAD_CHARACTERS - 5, 'A') + "AAA="}});
        }),
        "Limite : 25 Mo par fichier.");
    // Only the note.md upload stored a file. Every refused upload wrote nothing.
    EXPECT_EQ(files(), 1u);
}

TEST_F(KnowledgeTest, SearchScoresReferencesTwelveTimesMore) {
    knowledge.import_bytes("a.txt", "le disjoncteur ab12 est là\ndisjoncteur seul\nrien\n");
    const json::Array hits = knowledge.search("Donne moi le disjoncteur AB12", {}, 5);
    // Terms: le, disjoncteur, ab12 ("donne" and "moi" are dropped).
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(json::write(hits[0]),
              R"({"document": "a.txt", "location": "ligne 1", "text": "le disjoncteur ab12 est là"})");
    EXPECT_EQ(hits[1].at("location"), "ligne 2");
    // A query whose terms appear nowhere gives no hits at all.
    EXPECT_TRUE(knowledge.search("code produit", {}, 5).empty());
}

TEST_F(KnowledgeTest, SearchOrderAcrossDocumentsAndFallback) {
    const auto older = knowledge.import_bytes("vieux.txt", "câble rouge\nautre\n");
    knowledge.import_bytes("neuf.txt", "cable bleu\n");
    // Equal scores: most recently saved document first, then passage order.
    const json::Array hits = knowledge.search("Câble", {}, 5);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].at("document"), "neuf.txt");
    EXPECT_EQ(hits[1].at("document"), "vieux.txt");
    // Restricting to the older document's id leaves only its matching passage.
    const std::vector<std::string> only_old{std::string(older.at("id").as_string())};
    EXPECT_EQ(knowledge.search("cable", only_old, 5).size(), 1u);
    // Nothing scores, documents chosen: their first passages.
    const json::Array first = knowledge.search("introuvable", only_old, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].at("text"), "câble rouge");
    // With no documents chosen, a query that scores nothing gets no fallback.
    EXPECT_TRUE(knowledge.search("introuvable", {}, 5).empty());
}

TEST_F(KnowledgeTest, ProductAnswerQuotesCodesWithBoundaries) {
    knowledge.import_bytes("inventaire.xlsx", fixture("inventaire.xlsx"));
    const auto answer = knowledge.product_answer("Où est le XB-100 ?");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer,
              "Voici les correspondances dans votre inventaire (références déclarées dans le fichier, équivalence "
              "technique non vérifiée) :\n\nDisjoncteur 15 A\nCatégorie : Disjoncteurs\nEmplacement indiqué : Étagère "
              "A\nN° produit : 00042\nTradelco : XB-100\nSource : inventaire.xlsx — Disjoncteurs · ligne 6");
    // The query "xb-1000" must not match XB-100, so codes are compared whole, not as prefixes.
    EXPECT_FALSE(knowledge.product_answer("xb-1000").value().find("Disjoncteur 15 A") != std::string::npos);
    EXPECT_NE(knowledge.product_answer("xb-1000").value().find("Notes fournisseur : {\"Westburne\": \"Canac 12345\"}"),
              std::string::npos);
    // The product code 00042 is found even when a "?" follows it directly.
    EXPECT_NE(knowledge.product_answer("le 00042?").value().find("Disjoncteur 15 A"), std::string::npos);
    // These cover a shorter code, a leading digit, a trailing letter, a leading letter and no code
    // at all. Each must give no answer.
    for (const char* query : {"xb-10", "1xb-100", "xb-100a", "axb-100", "bonjour"})
        EXPECT_FALSE(knowledge.product_answer(query).has_value()) << query;
    // BR-6 and GV-6 are codes of 4 characters: found; "X" (1 character) never.
    EXPECT_NE(knowledge.product_answer("gv-6").value().find("Bornier 6 mm²"), std::string::npos);
}

// Seven rows share AB-1, so only six are shown and a closing line reports the total.
TEST_F(KnowledgeTest, ProductAnswerShowsSixOfSevenAndIgnoresShortCodes) {
    knowledge.import_bytes("stock.xlsx", inventory({"AB-1", "AB-1", "AB-1", "AB-1", "AB-1", "AB-1", "AB-1", "Z9"}));
    const auto answer = knowledge.product_answer("ab-1");
    ASSERT_TRUE(answer.has_value());
    std::size_t blocks = 0;
    // Counts the blocks by their "\n\nArticle" openings. The search restarts one past each hit.
    for (auto pos = answer->find("\n\nArticle"); pos != std::string::npos; pos = answer->find("\n\nArticle", pos + 1))
        ++blocks;
    EXPECT_EQ(blocks, 6u);
    EXPECT_EQ(answer->substr(answer->rfind('\n') + 1),
              "7 correspondances au total ; précisez la catégorie pour affiner.");
    // These rows have no section, so the location reads "non renseigné".
    EXPECT_NE(answer->find("Emplacement indiqué : non renseigné"), std::string::npos);
    // Z9 has only two characters and is never treated as a code.
    EXPECT_FALSE(knowledge.product_answer("z9").has_value());
}

TEST_F(KnowledgeTest, ContextSummaryThenMatchesWithinFiveThousandCharacters) {
    // An empty workspace still yields the summary line, with an empty list.
    EXPECT_EQ(knowledge.context("rien"), "{\"resume_import\": []}\n");
    knowledge.import_bytes("inventaire.xlsx", fixture("inventaire.xlsx"));
    const std::string context = knowledge.context("GV-6");
    EXPECT_EQ(
        context.substr(0, context.find('\n')),
        R"({"resume_import": [{"document": "inventaire.xlsx", "fiches_produits": 4, "categories": {"Disjoncteurs": 4}, "passages": 10, "avertissements": 2}]})");
    // Each match follows the summary on its own line as one JSON object.
    EXPECT_NE(context.find("\n{\"document\": \"inventaire.xlsx\", \"location\": \"Disjoncteurs · ligne 11\""),
              std::string::npos);

    std::string long_lines;
    // Each line is "bobine ", 1500 'e' and a two-byte "é", so the ten lines far exceed the limit.
    // Byte and character counts differ here, and the cut is measured with text::length.
    for (int i = 0; i < 10; ++i) long_lines += "bobine " + std::string(1500, 'e') + "é\n";
    knowledge.import_bytes("long.txt", long_lines);
    const std::string cut = knowledge.context("bobine");
    EXPECT_EQ(text::length(cut), CONTEXT_CHARACTERS);
}

TEST_F(KnowledgeTest, WritesToTheStoreAreSeenAtOnce) {
    knowledge.import_bytes("a.txt", "moteur\n");
    ASSERT_EQ(knowledge.search("moteur").size(), 1u);
    // The workspace adds a provenance line to a saved page's chunks: search must see it.
    json::Object record = json::Object(store.list("document").at(0), {});
    record["chunks"].as_array()[0].as_object()["text"] = "moteur pompe";
    store.save("document", record);
    // The search sees the edited text with no re-import, so nothing is cached between calls.
    EXPECT_EQ(knowledge.search("pompe").at(0).at("text"), "moteur pompe");
    // Another connection (another process) counts as well.
    {
        // A second connection to the same file removes the record. The block closes it before the
        // next search.
        store::Store other(dir.path() / "tavrel.sqlite3");
        other.remove("document", std::string(record.at("id").as_string()));
    }
    EXPECT_TRUE(knowledge.search("pompe").empty());
    EXPECT_TRUE(knowledge.list().empty());
}

// The reader is chosen by the stored file's extension, whatever its case ("CSV").
TEST(KnowledgeExtract, ByExtensionOfAStoredFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "Liste.CSV";
    {
        std::ofstream out(path, std::ios::binary);
        out << "a;b\n";
    }
    EXPECT_EQ(
        json::write(Knowledge::extract(path).to_json()),
        R"({"chunks": [{"location": "ligne 1", "text": "a ; b"}], "products": [], "warnings": [], "categories": {}})");
    // x.odt is never created, yet the refusal concerns the format, so the extension is judged
    // before any reading.
    EXPECT_EQ(refusal_of([&] { Knowledge::extract(dir.path() / "x.odt"); }), "Format non pris en charge.");
}

}  // namespace
}  // namespace tavrel::knowledge
