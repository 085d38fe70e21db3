/*
 * Exercises the command interface the page calls through invoke: exact name matching, required and
 * malformed fields, errors passed through from other modules, window and browser commands, and
 * importing and searching a document. Each test opens a controller from the WorkspaceTest fixture.
 * The refusal tests compare the serialized snapshot before and after to show that a rejected
 * command changes nothing. Replies are compared as JSON holding ok plus either data or a French
 * error text.
 */
#include <gtest/gtest.h>

#include "workspace_fixture.h"

namespace tavrel::testing {
namespace {

using WorkspaceApi = WorkspaceTest;

// The workspace as the page sees it, minus what moves on its own.
std::string visible_state(workspace::Controller& c) {
    // Serializing the snapshot gives a string that compares equal only when every field it
    // contains is unchanged.
    json::Object snap = c.snapshot();
    return json::write(snap);
}

// Different case, trailing whitespace or newline, an empty name and unregistered names all get the
// same unknown-command reply.
TEST_F(WorkspaceApi, CommandNamesAreMatchedExactly) {
    open();
    for (const char* method : {"Snapshot", "SYNC", "", "snapshot ", "chat\n", "login", "unknown"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(json::write(invoke(method)), R"({"ok": false, "error": "Commande inconnue."})");
    }
    const char* all[] = {"snapshot",
                         "sync",
                         "conversation",
                         "save_domain",
                         "set_security_mode",
                         "web_source",
                         "import_document",
                         "stop",
                         "search_documents",
                         "google_search",
                         "open_source",
                         "minimize",
                         "maximize",
                         "close",
                         "set_model",
                         "install_ai",
                         "restart_engine",
                         "chat",
                         "start_record",
                         "finish_record",
                         "analyze",
                         "save_task",
                         "discard_draft",
                         "delete_task",
                         "task_detail",
                         "validate_task",
                         "save_workflow",
                         "delete_workflow",
                         "run",
                         "decide"};
    // Every listed name must be known, and the count fixes the table at 30 entries, so a new
    // command has to be added here.
    for (const char* method : all) EXPECT_TRUE(workspace::Api::known(method)) << method;
    EXPECT_EQ(std::size(all), 30u);
}

// A missing text, a null text and a text absent beside other fields all give the same quoted field
// name, so null counts as missing. save_task names whichever of its two fields is absent.
TEST_F(WorkspaceApi, RequiredFieldsAreNamedInQuotes) {
    auto& c = open();
    const std::string before = visible_state(c);
    struct Case {
        const char* method;
        json::Object data;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"chat", {}, "'text'"},
        {"chat", {{"text", nullptr}}, "'text'"},
        {"chat", {{"document_ids", json::Array{}}}, "'text'"},
        {"set_model", {}, "'model'"},
        {"task_detail", {}, "'id'"},
        {"save_task", {{"description", "x"}}, "'name'"},
        {"save_task", {{"name", "x"}}, "'description'"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.method) + " " + json::write(item.data));
        EXPECT_EQ(json::write(invoke(item.method, item.data)),
                  json::write(json::Object{{"ok", false}, {"error", item.error}}));
    }
    // None of the refusals may change the workspace.
    EXPECT_EQ(visible_state(c), before);
}

// The first sync drains pending events so the last sync can prove the failing commands queued
// none. The rows show that a payload that is not an object is refused before any field check, that
// a non-string, blank or over-6000-character text gets the same message, that model names match
// exactly including case, and that oversized strings get each field's ordinary message.
TEST_F(WorkspaceApi, BadValuesAreAnsweredInFrenchAndChangeNothing) {
    auto& c = open();
    c.sync();
    const std::string before = visible_state(c);
    // One million characters, far above every limit in the table, fills several fields.
    const std::string huge(1'000'000, 'a');
    struct Case {
        const char* method;
        json::Value data;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"snapshot", json::Array{1, 2}, "Les données de la commande doivent être un objet."},
        {"chat", "bonjour", "Les données de la commande doivent être un objet."},
        {"chat", json::Object{{"text", 42}}, "Écrivez une demande de 6 000 caractères maximum."},
        {"chat", json::Object{{"text", "   \n\t "}}, "Écrivez une demande de 6 000 caractères maximum."},
        {"chat", json::Object{{"text", std::string(6001, 'e')}}, "Écrivez une demande de 6 000 caractères maximum."},
        {"chat", json::Object{{"text", huge}}, "Écrivez une demande de 6 000 caractères maximum."},
        {"chat", json::Object{{"text", "bonjour"}, {"document_ids", "tous"}},
         "Le champ « document_ids » doit être une liste de textes."},
        {"chat", json::Object{{"text", "bonjour"}, {"document_ids", json::Array{1}}},
         "Le champ « document_ids » doit être une liste de textes."},
        {"set_model", json::Object{{"model", "qwen3:8b"}}, "Modèle non autorisé."},
        {"set_model", json::Object{{"model", "QWEN3:1.7B"}}, "Modèle non autorisé."},
        {"set_model", json::Object{{"model", 1.7}}, "Modèle non autorisé."},
        {"set_model", json::Object{{"model", huge}}, "Modèle non autorisé."},
        {"save_domain", json::Object{{"name", huge}, {"notes", huge}},
         "Indiquez un domaine et limitez les notes à 30 000 caractères."},
        {"save_domain", json::Object{{"name", json::Array{}}},
         "Indiquez un domaine et limitez les notes à 30 000 caractères."},
        {"set_security_mode", json::Object{{"mode", huge}}, "Niveau de sécurité inconnu."},
        {"conversation", json::Object{{"action", huge}}, "Action inconnue."},
        {"conversation", json::Object{{"action", "select"}, {"id", huge}}, "Conversation introuvable."},
        {"search_documents", json::Object{{"query", 3}}, "Le champ « query » doit être un texte."},
        {"google_search", json::Object{{"query", true}}, "Le champ « query » doit être un texte."},
        {"open_source", json::Object{{"url", json::Object{}}}, "Le champ « url » doit être un texte."},
        {"task_detail", json::Object{{"id", 5}}, "Tâche introuvable."},
    };
    for (const auto& item : cases) {
        // Data is cut to 120 characters in the trace so the huge rows stay readable.
        SCOPED_TRACE(std::string(item.method) + " " + json::write(item.data).substr(0, 120));
        const json::Object answer = invoke(item.method, item.data);
        ASSERT_FALSE(answer.at("ok").as_bool());
        EXPECT_EQ(answer.at("error").as_string(), item.error);
    }
    EXPECT_EQ(visible_state(c), before);
    EXPECT_TRUE(c.sync().at("events").as_array().empty());
}

// The errors here come from other modules, so their exact texts are not pinned: the test asks only
// for a non-empty sentence ending with a period or a closing guillemet.
TEST_F(WorkspaceApi, FailuresOfOtherModulesKeepTheirTexts) {
    auto& c = open();
    const std::string before = visible_state(c);
    const std::string huge(200'000, 'a');
    // Refusals of the page reader, the knowledge base and the browser links pass through
    // as they are; only their presence as French sentences is this table's concern.
    const std::vector<std::pair<const char*, json::Object>> cases = {
        {"web_source", {{"url", "http://exemple.fr"}}},
        {"web_source", {{"url", "ftp://" + huge}}},
        {"web_source", {}},
        {"import_document", {{"name", "notes.exe"}, {"content", "AAAA"}}},
        {"import_document", {{"name", "notes.txt"}, {"content", "pas du base64 !"}}},
        {"import_document", {}},
        {"google_search", {{"query", "   "}}},
        {"google_search", {{"query", huge}}},
        {"open_source", {{"url", "http://exemple.fr"}}},
        {"open_source", {{"url", "javascript:alert(1)"}}},
    };
    for (const auto& [method, data] : cases) {
        SCOPED_TRACE(std::string(method) + " " + json::write(data).substr(0, 120));
        const json::Object answer = invoke(method, data);
        ASSERT_FALSE(answer.at("ok").as_bool());
        const std::string_view error = answer.at("error").as_string();
        ASSERT_FALSE(error.empty());
        // A sentence for the user, not a library's internal text.
        EXPECT_TRUE(error.ends_with(".") || error.ends_with("»")) << error.substr(0, 200);
        // basic_string in the text would mean a raw standard-library exception message reached the
        // user.
        EXPECT_EQ(error.find("basic_string"), std::string_view::npos) << error.substr(0, 200);
    }
    EXPECT_EQ(visible_state(c), before);
}

// Records every window call in order, so the test can see which method each command reaches.
class RecordingWindow : public workspace::AppWindow {
public:
    void minimize() override { calls.push_back("minimize"); }
    void restore() override { calls.push_back("restore"); }
    void toggle_fullscreen() override { calls.push_back("toggle_fullscreen"); }
    void destroy() override { calls.push_back("destroy"); }
    std::vector<std::string> calls;
};

// Before a window is attached the three commands still succeed and do nothing. Once attached,
// minimize calls minimize, maximize calls toggle_fullscreen and close calls destroy.
TEST_F(WorkspaceApi, WindowCommandsReachTheAttachedWindowOrNothing) {
    auto& c = open();
    for (const char* method : {"minimize", "maximize", "close"})
        EXPECT_EQ(json::write(invoke(method)), R"({"ok": true, "data": null})") << method;
    RecordingWindow window;
    c.attach_window(&window);
    for (const char* method : {"minimize", "maximize", "close"})
        EXPECT_EQ(json::write(invoke(method)), R"({"ok": true, "data": null})") << method;
    EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "toggle_fullscreen", "destroy"}));
    // Detaching keeps the controller from holding a pointer to a window on this test's stack.
    c.attach_window(nullptr);
}

// A new controller is built with a launcher that records URLs and reports success. The query
// becomes a Google search URL, while an https source URL is opened as given.
TEST_F(WorkspaceApi, BrowserCommandsGoThroughTheLauncher) {
    std::vector<std::string> opened;
    workspace::Options o = options();
    o.browser = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    controller = std::make_unique<workspace::Controller>(o);
    EXPECT_EQ(json::write(invoke("google_search", json::Object{{"query", " plinthe 1500 W "}})),
              R"({"ok": true, "data": true})");
    EXPECT_EQ(json::write(invoke("open_source", json::Object{{"url", "https://www.canada.ca/fr.html"}})),
              R"({"ok": true, "data": true})");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].starts_with("https://www.google.com/search?")) << opened[0];
    EXPECT_EQ(opened[1], "https://www.canada.ca/fr.html");
}

TEST_F(WorkspaceApi, DocumentsAreImportedAndSearched) {
    auto& c = open();
    const std::string text = "Plinthe Stelpro 1500 W, référence AB-1500, garantie cinq ans.\n";
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Hand-made standard Base64: each group of 3 bytes forms a 24-bit number cut into four 6-bit
    // indexes. For a last group of one byte, b and d are 0 and the group ends with "==".
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::uint32_t a = static_cast<unsigned char>(text[i]);
        const std::uint32_t b = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const std::uint32_t d = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        const std::uint32_t n = (a << 16) | (b << 8) | d;
        encoded += alphabet[(n >> 18) & 63];
        encoded += alphabet[(n >> 12) & 63];
        encoded += i + 1 < text.size() ? alphabet[(n >> 6) & 63] : '=';
        encoded += i + 2 < text.size() ? alphabet[n & 63] : '=';
    }
    // Success sets the status line and adds one document to the snapshot.
    const json::Object card = invoke("import_document", json::Object{{"name", "fiche.txt"}, {"content", encoded}});
    ASSERT_TRUE(card.at("ok").as_bool()) << json::write(card);
    EXPECT_EQ(c.status.get(), "Document analysé et conservé dans la mémoire locale de Tavrel.");
    EXPECT_EQ(c.snapshot().at("documents").as_array().size(), 1u);

    // The query matches regardless of case (stelpro against Stelpro).
    const json::Object hits = invoke("search_documents", json::Object{{"query", "garantie stelpro"}});
    ASSERT_TRUE(hits.at("ok").as_bool()) << json::write(hits);
    ASSERT_EQ(hits.at("data").as_array().size(), 1u);
    EXPECT_EQ(hits.at("data").as_array()[0].as_object().at("document").as_string(), "fiche.txt");
    // Restricting document_ids to an id no document has gives no hits.
    const json::Object none =
        invoke("search_documents", json::Object{{"query", "garantie"}, {"document_ids", json::Array{"autre"}}});
    EXPECT_TRUE(none.at("data").as_array().empty());
}

}  // namespace
}  // namespace tavrel::testing
