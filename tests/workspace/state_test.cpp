/*
 * Checks the workspace controller's shared state from outside: the snapshot, the event queue
 * drained by sync, the store, the status and activity values, and the answers of invoke. Calls go
 * either straight to controller methods, which throw their refusals, or through invoke, which
 * turns them into {"ok", "error"} objects; each test reads the effect back from snapshot(), sync()
 * or the store. Busy states are reached by setting chat_busy or the activity directly, and
 * refusals are checked to leave the store unchanged. Web sources use a local web server, and the
 * environment options are read without a controller.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/http.h"
#include "base/refusal.h"
#include "base/text.h"
#include "store/store.h"
#include "workspace_fixture.h"

// httplib after the desktop headers (see workspace_fixture.h).
#include "web/web_server.h"

namespace tavrel::testing {
namespace {

using WorkspaceState = WorkspaceTest;

// Types of the events one sync returned, in queue order.
std::vector<std::string> event_types(const json::Object& synced) {
    std::vector<std::string> out;
    for (const auto& event : synced.at("events").as_array()) out.emplace_back(event.as_object().at("type").as_string());
    return out;
}

// repeat("é", 80) is 80 characters but more bytes, which lets the tests tell a character limit
// from a byte limit.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A fresh workspace: four default domains with Général active, one conversation named "chat:" plus
// that domain's id, default engine and security settings, nothing saved to desktop_settings, and
// one screen.
TEST_F(WorkspaceState, FreshWorkspaceHasDefaultDomainsAndOneActiveConversation) {
    auto& c = open();
    const json::Object snap = c.snapshot();
    EXPECT_EQ(snap.at("domains").as_array().size(), 4u);
    EXPECT_EQ(snap.at("domain").as_object().at("name").as_string(), "Général");
    const std::string domain_id(snap.at("profile").as_object().at("domain_id").as_string());
    ASSERT_EQ(snap.at("conversations").as_array().size(), 1u);
    EXPECT_EQ(snap.at("conversation_id").as_string(), "chat:" + domain_id);
    EXPECT_TRUE(c.store.list("desktop_settings").empty());
    EXPECT_EQ(snap.at("engine").as_object().at("status").as_string(), "Mode de vérification");
    EXPECT_EQ(snap.at("engine").as_object().at("model").as_string(), ai::FAST_MODEL);
    EXPECT_EQ(snap.at("security_mode").as_string(), "standard");
    EXPECT_EQ(snap.at("status").as_string(), "Votre espace est prêt.");
    EXPECT_EQ(snap.at("activity").as_string(), "idle");
    EXPECT_TRUE(snap.at("draft").is_null());
    EXPECT_TRUE(snap.at("account").is_null());
    EXPECT_TRUE(snap.at("updates").is_null());
    EXPECT_EQ(snap.at("screens").as_array().size(), 1u);
    // The exact JSON text also fixes the key order.
    EXPECT_EQ(json::write(snap.at("observation")), R"({"actions": 0, "events": 0, "active": false})");
    // A verification workspace starts no thread and leaves the engine alone.
    EXPECT_TRUE(engine->requests().empty());
}

// The queue keeps at most 2000 events and drops the oldest: emitting 0 to 2000 (2001 events) loses
// "0". Each sync drains it, and after close nothing more is queued.
TEST_F(WorkspaceState, QueueKeepsTheLast2000EventsInOrder) {
    auto& c = open();
    // Drains the opening events so the count starts from an empty queue.
    c.sync();
    for (int i = 0; i <= 2000; ++i) c.emit("research_status", json::Object{{"text", std::to_string(i)}});
    const json::Object first = c.sync();
    const auto& events = first.at("events").as_array();
    ASSERT_EQ(events.size(), 2000u);
    EXPECT_EQ(events.front().as_object().at("text").as_string(), "1");
    EXPECT_EQ(events.back().as_object().at("text").as_string(), "2000");
    EXPECT_EQ(json::write(events.front()), R"({"type": "research_status", "text": "1"})");
    EXPECT_TRUE(c.sync().at("events").as_array().empty());

    c.close();
    c.sync();  // what closing itself announced
    c.emit("state");
    c.changed("après fermeture");
    EXPECT_TRUE(c.sync().at("events").as_array().empty());
}

// Stored settings with an unknown model, an unknown security mode and a vanished conversation are
// replaced in memory by FAST_MODEL, "standard" and the most recently written conversation; the
// record keeps its values until a setting is saved.
TEST_F(WorkspaceState, StoredPreferencesAreRepairedInMemoryOnly) {
    const auto path = folder.path() / "workspace" / "tavrel.sqlite3";
    {
        store::Store seed(path);
        seed.save("conversation", json::Object{{"id", "ancienne"}, {"messages", json::Array{}}});
        seed.save("conversation", json::Object{{"id", "recente"}, {"messages", json::Array{}}});
        seed.save("desktop_settings", json::Object{{"id", "desktop"},
                                                   {"model", "llama3:70b"},
                                                   {"security_mode", "root"},
                                                   {"conversation_id", "supprimee"}});
    }
    auto& c = open();
    const json::Object snap = c.snapshot();
    EXPECT_EQ(snap.at("engine").as_object().at("model").as_string(), ai::FAST_MODEL);
    EXPECT_EQ(snap.at("security_mode").as_string(), "standard");
    EXPECT_EQ(snap.at("conversation_id").as_string(), "recente");
    EXPECT_EQ(c.store.list("desktop_settings").front().at("model").as_string(), "llama3:70b");

    // Saving a setting writes the whole record, carrying the repaired model.
    ASSERT_TRUE(c.set_security_mode("pro"));
    const json::Object saved = c.store.list("desktop_settings").front();
    EXPECT_EQ(saved.at("model").as_string(), ai::FAST_MODEL);
    EXPECT_EQ(saved.at("security_mode").as_string(), "pro");
    EXPECT_EQ(c.status.get(), "Niveau de sécurité mis à jour.");
}

// An existing stored conversation wins even when it is not the most recently written.
TEST_F(WorkspaceState, StoredConversationIdIsHonouredWhenItExists) {
    const auto path = folder.path() / "workspace" / "tavrel.sqlite3";
    {
        store::Store seed(path);
        seed.save("conversation", json::Object{{"id", "ancienne"}, {"messages", json::Array{}}});
        seed.save("conversation", json::Object{{"id", "recente"}, {"messages", json::Array{}}});
        seed.save("desktop_settings", json::Object{{"id", "desktop"}, {"conversation_id", "ancienne"}});
    }
    EXPECT_EQ(open().snapshot().at("conversation_id").as_string(), "ancienne");
}

// Deleting the active conversation moves to the most recently written one and saves that choice;
// deleting another leaves the active one; deleting the last creates a new empty one.
TEST_F(WorkspaceState, DeletingConversationsPicksTheMostRecentlyWrittenOrANewOne) {
    auto& c = open();
    const std::string general = c.active_chat;
    ASSERT_TRUE(c.manage_conversation(json::Object{{"action", "new"}}));
    const std::string a = c.active_chat;
    ASSERT_TRUE(c.manage_conversation(json::Object{{"action", "new"}}));
    const std::string b = c.active_chat;
    EXPECT_NE(a, b);
    // Rewriting the first conversation makes it the most recently written one.
    json::Object touched = *c.find_record("conversation", general);
    c.store.save("conversation", touched);

    const json::Object yes{{"action", "delete"}, {"id", b}, {"confirmed", true}};
    ASSERT_TRUE(c.manage_conversation(yes));
    EXPECT_EQ(c.active_chat, general);
    EXPECT_EQ(c.store.list("desktop_settings").front().at("conversation_id").as_string(), general);

    // Deleting a conversation that is not active leaves the active one alone.
    ASSERT_TRUE(c.manage_conversation(json::Object{{"action", "delete"}, {"id", a}, {"confirmed", true}}));
    EXPECT_EQ(c.active_chat, general);

    // General is the last one left, so a replacement with a new id is created.
    ASSERT_TRUE(c.manage_conversation(json::Object{{"action", "delete"}, {"id", general}, {"confirmed", true}}));
    const json::Object snap = c.snapshot();
    ASSERT_EQ(snap.at("conversations").as_array().size(), 1u);
    EXPECT_NE(c.active_chat, general);
    EXPECT_EQ(snap.at("conversations").as_array()[0].as_object().at("id").as_string(), c.active_chat);
    EXPECT_TRUE(snap.at("messages").as_array().empty());

    ASSERT_TRUE(c.manage_conversation(json::Object{{"action", "select"}, {"id", c.active_chat}}));
}

// Malformed conversation requests are refused and write nothing; changing conversation is also
// refused while the chat answers or the activity is running, recording or counting down, but a
// draft allows it.
TEST_F(WorkspaceState, ConversationRefusalsChangeNothing) {
    auto& c = open();
    const std::string active = c.active_chat;
    struct Case {
        json::Object data;
        std::string error;
    };
    // Existence is checked before confirmation: an unknown id is not found even with a text
    // confirmation, while the active id asks for confirmation unless confirmed is the boolean
    // true.
    const std::vector<Case> cases = {
        {{{"action", "delete"}, {"id", active}, {"confirmed", "true"}},
         "Confirmez la suppression de cette conversation."},
        {{{"action", "delete"}, {"id", active}, {"confirmed", 1}}, "Confirmez la suppression de cette conversation."},
        {{{"action", "delete"}, {"id", active}}, "Confirmez la suppression de cette conversation."},
        {{{"action", "delete"}, {"id", "inconnue"}, {"confirmed", true}}, "Conversation introuvable."},
        {{{"action", "delete"}, {"id", "inconnue"}, {"confirmed", "true"}}, "Conversation introuvable."},
        {{{"action", "select"}, {"id", 12}}, "Conversation introuvable."},
        {{{"action", "select"}}, "Conversation introuvable."},
        {{{"action", "archive"}}, "Action inconnue."},
        {{}, "Action inconnue."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(json::write(item.data));
        const json::Object answer = invoke("conversation", item.data);
        // Compared as written JSON, so any extra field would fail.
        EXPECT_EQ(json::write(answer), json::write(json::Object{{"ok", false}, {"error", item.error}}));
    }
    EXPECT_EQ(c.store.list("conversation").size(), 1u);
    EXPECT_EQ(c.active_chat, active);
    EXPECT_TRUE(c.store.list("desktop_settings").empty());

    const std::string busy = "Terminez la réponse ou la tâche en cours avant de changer de conversation.";
    c.chat_busy = true;
    EXPECT_EQ(invoke("conversation", json::Object{{"action", "new"}}).at("error").as_string(), busy);
    c.chat_busy = false;
    for (const char* activity : {"running", "recording", "countdown"}) {
        c.activity.set(activity);
        EXPECT_EQ(invoke("conversation", json::Object{{"action", "new"}}).at("error").as_string(), busy);
    }
    c.activity.set("draft");
    EXPECT_TRUE(invoke("conversation", json::Object{{"action", "new"}}).at("ok").as_bool());
}

// Only the exact mode names are accepted: "PRO", an empty string, a number and null are refused. A
// change during a run is refused and saves nothing.
TEST_F(WorkspaceState, SecurityModeIsOneOfThreeAndWaitsForTheActivity) {
    auto& c = open();
    for (const json::Value& mode : {json::Value("PRO"), json::Value(""), json::Value(2), json::Value()}) {
        EXPECT_EQ(invoke("set_security_mode", json::Object{{"mode", mode}}).at("error").as_string(),
                  "Niveau de sécurité inconnu.");
    }
    c.activity.set("running");
    EXPECT_EQ(invoke("set_security_mode", json::Object{{"mode", "restricted"}}).at("error").as_string(),
              "Attendez la fin de la tâche en cours.");
    EXPECT_TRUE(c.store.list("desktop_settings").empty());
    c.activity.set("idle");
    EXPECT_TRUE(invoke("set_security_mode", json::Object{{"mode", "restricted"}}).at("ok").as_bool());
    EXPECT_EQ(c.snapshot().at("security_mode").as_string(), "restricted");
}

// Domain names are trimmed then cut to 80 characters and notes kept as given up to 30 000; a new
// domain becomes the profile's and the assistant's. An existing id updates in place, keeping
// unnamed fields, while an unknown id creates a record with an id of its own.
TEST_F(WorkspaceState, SaveDomainLimitsAndIds) {
    auto& c = open();
    const std::string general(c.profile.at("domain_id").as_string());
    const std::string hundred = repeat("é", 100);
    // 100 "é" padded with spaces: trimmed, then cut to 80 characters.
    ASSERT_TRUE(c.save_domain(json::Object{{"name", "  " + hundred + "  "}, {"notes", repeat("n", 30000)}}));
    const json::Object created = c.store.list("domain").front();
    EXPECT_EQ(created.at("name").as_string(), repeat("é", 80));
    EXPECT_EQ(c.profile.at("domain_id").as_string(), created.at("id").as_string());
    EXPECT_EQ(c.store.list("assistant").front().at("domain_id").as_string(), created.at("id").as_string());
    EXPECT_EQ(c.status.get(), "Tavrel se spécialise maintenant en " + repeat("é", 80) + ".");
    // Four defaults plus the new one.
    EXPECT_EQ(c.store.list("domain").size(), 5u);

    // An existing id keeps its record and other fields; notes are not trimmed.
    json::Object with_extra = *c.find_record("domain", general);
    with_extra["icon"] = "⚡";
    c.store.save("domain", with_extra);
    ASSERT_TRUE(c.save_domain(json::Object{{"id", general}, {"name", "Plomberie"}, {"notes", " tuyaux "}}));
    const json::Object kept = *c.find_record("domain", general);
    EXPECT_EQ(kept.at("name").as_string(), "Plomberie");
    EXPECT_EQ(kept.at("notes").as_string(), " tuyaux ");
    EXPECT_EQ(kept.at("icon").as_string(), "⚡");
    EXPECT_EQ(c.store.list("domain").size(), 5u);
    EXPECT_EQ(c.snapshot().at("domain").as_object().at("name").as_string(), "Plomberie");

    // The unknown id is not reused: a sixth domain is created under another id.
    ASSERT_TRUE(c.save_domain(json::Object{{"id", "inconnu"}, {"name", "Menuiserie"}}));
    EXPECT_EQ(c.store.list("domain").size(), 6u);
    EXPECT_FALSE(c.find_record("domain", "inconnu"));

    // Refused: a blank name, 30 001 characters of notes, a missing name, a non-text name.
    const std::string refused = "Indiquez un domaine et limitez les notes à 30 000 caractères.";
    const std::vector<json::Object> bad = {
        {{"name", "   "}},
        {{"name", "Vente"}, {"notes", repeat("é", 30001)}},
        {{"notes", "x"}},
        {{"name", 12}},
    };
    for (const auto& data : bad) {
        SCOPED_TRACE(json::write(data));
        EXPECT_EQ(invoke("save_domain", data).at("error").as_string(), refused);
    }
    c.chat_busy = true;
    EXPECT_EQ(invoke("save_domain", json::Object{{"name", "Vente"}}).at("error").as_string(),
              "Attendez la fin de la réponse avant de changer son domaine.");
    c.chat_busy = false;
    EXPECT_EQ(c.store.list("domain").size(), 6u);
}

// Titles are the first 65 characters of the first user message, ignoring other messages; without a
// user message the title is "Nouvelle conversation". The most recently saved conversation comes
// first.
TEST_F(WorkspaceState, ConversationTitlesAreTheFirst65CharactersOfTheFirstUserMessage) {
    auto& c = open();
    const std::string long_text = repeat("à", 200);
    c.store.save("conversation",
                 json::Object{{"id", "vide"},
                              {"messages", json::Array{json::Object{{"role", "assistant"}, {"text", "Bonjour"}}}}});
    c.store.save("conversation",
                 json::Object{{"id", "longue"},
                              {"messages", json::Array{json::Object{{"role", "assistant"}, {"text", "Bonjour"}},
                                                       json::Object{{"role", "user"}, {"text", long_text}},
                                                       json::Object{{"role", "user"}, {"text", "second"}}}}});
    const json::Array titles = c.snapshot().at("conversations").as_array();
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(json::write(titles[0]), json::write(json::Object{{"id", "longue"}, {"title", repeat("à", 65)}}));
    EXPECT_EQ(json::write(titles[1]), R"({"id": "vide", "title": "Nouvelle conversation"})");
}

// stop refuses the pending approval even though allowed was true, marks it decided and clears it,
// sets the stop event, cancels the chat, and queues "stopped" then "state".
TEST_F(WorkspaceState, StopRefusesThePendingApprovalAndCancelsTheChat) {
    auto& c = open();
    auto pending = std::make_shared<workspace::PendingApproval>();
    pending->token = "jeton";
    pending->allowed = true;
    c.approval = pending;
    // Drains earlier events so only the stop's are read.
    c.sync();
    EXPECT_EQ(json::write(invoke("stop")), R"({"ok": true, "data": true})");
    EXPECT_TRUE(pending->decided.is_set());
    EXPECT_FALSE(pending->allowed.load());
    EXPECT_EQ(c.approval, nullptr);
    EXPECT_TRUE(c.stop_event->is_set());
    EXPECT_TRUE(c.chat_cancel.is_set());
    EXPECT_EQ(event_types(c.sync()), (std::vector<std::string>{"stopped", "state"}));
    EXPECT_EQ(c.status.get(), workspace::STOP_STATUS);
}

// The signal loop runs on its own thread, so each effect is polled: "finish" while idle stops,
// "error" queues its message and stops, "toggle" during a run sets the stop event.
TEST_F(WorkspaceState, SignalLoopTurnsKeysIntoStops) {
    auto& c = open(true);
    c.sync();
    c.signals.push("finish");  // F9 while idle
    ASSERT_TRUE(eventually([&] { return c.status.get() == workspace::STOP_STATUS; }));
    std::vector<std::string> types = event_types(c.sync());
    EXPECT_NE(std::find(types.begin(), types.end(), "stopped"), types.end());

    // Cleared so the check below shows the error signal set the stop status again.
    c.status.set("");
    c.signals.push("error", "La démonstration a quitté l’écran choisi. Le brouillon a été conservé.");
    json::Object error;
    ASSERT_TRUE(eventually([&] {
        const json::Object synced = c.sync();
        for (const auto& event : synced.at("events").as_array())
            if (event.as_object().at("type").as_string() == "error") error = event.as_object();
        return !error.empty();
    }));
    EXPECT_EQ(error.at("message").as_string(),
              "La démonstration a quitté l’écran choisi. Le brouillon a été conservé.");
    EXPECT_EQ(c.status.get(), workspace::STOP_STATUS);

    // F12 during a run stops it.
    c.activity.set("running");
    // Cleared so only the toggle can set it.
    c.stop_event->clear();
    c.signals.push("toggle");
    EXPECT_TRUE(eventually([&] { return c.stop_event->is_set(); }));
    c.activity.set("idle");
}

// With hardware the workspace builds its hooks, observer and notification and starts the engine
// until ready; close finishes within 6 s.
TEST_F(WorkspaceState, HardwareWorkspaceStartsItsEngineAndClosesWithinBounds) {
    auto& c = open(true);
    EXPECT_TRUE(c.hooks != nullptr);
    EXPECT_TRUE(c.observer != nullptr);
    EXPECT_TRUE(c.notification != nullptr);
    EXPECT_TRUE(eventually([&] { return c.ready.load(); }));
    EXPECT_EQ(c.engine_status.get(), "IA locale prête · mode rapide");
    const auto started = std::chrono::steady_clock::now();
    c.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_TRUE(c.closed.is_set());
    // Closing twice is harmless.
    c.close();
}

// Hardware mode without a desktop API refuses to construct.
TEST_F(WorkspaceState, HardwareNeedsADesktop) {
    workspace::Options o = options(true);
    o.api = nullptr;
    EXPECT_THROW(workspace::Controller refused(o), std::invalid_argument);
}

class WebSourceTest : public WorkspaceTest {
protected:
    web::testing::WebServer web;
};

// Sixty paragraphs make more than two passages. Each reading becomes its own document: the first
// passage is the address line, every later one starts with the same provenance header.
TEST_F(WebSourceTest, EveryReadingBecomesADocumentWithProvenanceOnEachPassage) {
    std::string body = "<html><body><h1>Guide des plinthes</h1>";
    for (int i = 0; i < 60; ++i)
        body += "<p>Paragraphe " + std::to_string(i) +
                " : une plinthe électrique se dimensionne selon le volume de la pièce, l’isolation et les "
                "fenêtres ; comptez une marge pour les pièces exposées au nord.</p>";
    body += "</body></html>";
    web.page("site.test/guide", body);
    workspace::Options o = options();
    o.reader = web.options();
    controller = std::make_unique<workspace::Controller>(o);
    auto& c = *controller;

    const json::Object first = invoke("web_source", json::Object{{"url", "https://site.test/guide"}});
    ASSERT_TRUE(first.at("ok").as_bool()) << json::write(first);
    const json::Object second = invoke("web_source", json::Object{{"url", "https://site.test/guide"}});
    ASSERT_TRUE(second.at("ok").as_bool());
    EXPECT_EQ(c.status.get(), "Page Web ajoutée aux sources de votre assistant.");

    const auto documents = c.store.list("document");
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_NE(documents[0].at("id"), documents[1].at("id"));
    for (const auto& document : documents) {
        EXPECT_EQ(document.at("name").as_string(), "Source Web.txt");
        const auto& chunks = document.at("chunks").as_array();
        ASSERT_GT(chunks.size(), 2u);
        // The passage of the address line already names its source and stays as it was.
        EXPECT_EQ(chunks[0].as_object().at("text").as_string(), "Source Web : https://site.test/guide");
        const std::string second(chunks[1].as_object().at("text").as_string());
        // Cut after the second newline: the address line and the "Consultée" line with their line
        // breaks.
        const std::string provenance = second.substr(0, second.find('\n', second.find('\n') + 1) + 1);
        EXPECT_TRUE(provenance.starts_with("Source Web : https://site.test/guide\nConsultée : ")) << provenance;
        for (std::size_t i = 1; i < chunks.size(); ++i) {
            const std::string_view text = chunks[i].as_object().at("text").as_string();
            EXPECT_TRUE(text.starts_with(provenance)) << text.substr(0, 200);
        }
    }
    const std::string first_provenance(documents[0].at("chunks").as_array()[1].as_object().at("text").as_string());
    const std::string second_provenance(documents[1].at("chunks").as_array()[1].as_object().at("text").as_string());
    // The two readings' headers differ within their first 100 characters.
    EXPECT_NE(first_provenance.substr(0, 100), second_provenance.substr(0, 100));

    // A plain http address is refused and adds no document.
    const json::Object refused = invoke("web_source", json::Object{{"url", "http://site.test/guide"}});
    EXPECT_FALSE(refused.at("ok").as_bool());
    EXPECT_EQ(c.store.list("document").size(), 2u);
}

// A site that cannot be reached is told in French, with the network's own detail.
TEST_F(WebSourceTest, NetworkFailuresAreToldInFrench) {
    // The resolver fails for any host; the French message ends with the error's own detail in
    // parentheses, and nothing is stored.
    workspace::Options o = options();
    o.reader = web.options();
    o.reader.resolver = [](const std::string& host, int) -> std::vector<std::string> {
        throw http::Error(http::Error::Kind::Resolve, "cannot resolve " + host);
    };
    controller = std::make_unique<workspace::Controller>(o);
    const json::Object refused = invoke("web_source", json::Object{{"url", "https://inconnu.test/page"}});
    ASSERT_FALSE(refused.at("ok").as_bool());
    EXPECT_EQ(refused.at("error").as_string(),
              "Adresse introuvable : vérifiez le nom du site et la connexion Internet. (cannot resolve inconnu.test)");
    EXPECT_TRUE(controller->store.list("document").empty());
}

}  // namespace
}  // namespace tavrel::testing

namespace tavrel::testing {
namespace {

TEST(WorkspaceOptions, EnvironmentOverridesForTheSessionTool) {
    TempDir folder;
    const auto log = folder.path() / "navigateur.txt";
    set_env("TAVREL_DATA_DIR", (folder.path() / "espace").string());
    set_env("TAVREL_WEB_PORT", "8443");
    set_env("TAVREL_WEB_LOOPBACK", "1");
    set_env("TAVREL_BROWSER_LOG", log.string());
    set_env("TAVREL_RELEASE_URL", "https://localhost:9/v0.34.0");
    workspace::Options options = workspace::Options::from_environment();
    EXPECT_EQ(options.data_dir, folder.path() / "espace");
    EXPECT_EQ(options.reader.connect_port, 8443);
    EXPECT_TRUE(options.reader.policy("127.0.0.1"));
    EXPECT_FALSE(options.reader.policy("10.0.0.1"));
    EXPECT_EQ(options.reader.resolver("www.google.com", 443), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(options.install.release_url, "https://localhost:9/v0.34.0");
    ASSERT_TRUE(options.browser);
    EXPECT_TRUE(options.browser("https://www.canada.ca/"));
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "https://www.canada.ca/");

    // "443x" is not a whole number, so reading the options throws Refusal.
    set_env("TAVREL_WEB_PORT", "443x");
    EXPECT_THROW(workspace::Options::from_environment(), Refusal);
    // Emptied variables read as unset: no data folder, port 443, loopback refused, no browser.
    for (const char* name :
         {"TAVREL_DATA_DIR", "TAVREL_WEB_PORT", "TAVREL_WEB_LOOPBACK", "TAVREL_BROWSER_LOG", "TAVREL_RELEASE_URL"})
        set_env(name, "");
    const workspace::Options plain = workspace::Options::from_environment();
    EXPECT_FALSE(plain.data_dir);
    EXPECT_EQ(plain.reader.connect_port, 443);
    EXPECT_FALSE(plain.reader.policy("127.0.0.1"));
    EXPECT_FALSE(plain.browser);
}

}  // namespace
}  // namespace tavrel::testing

namespace tavrel::testing {
namespace {

// The snapshot keeps task cards and titles between calls; every write must show.
TEST_F(WorkspaceTest, SnapshotFollowsEveryWriteOfTasksAndConversations) {
    // Task cards follow every save in most recently written order: a rewrite moves a card first,
    // and a deleted_task record with the same id hides it. Titles and messages follow the store
    // too, and a removed active conversation is recreated empty.
    auto& c = open();
    auto names = [&] {
        std::vector<std::string> out;
        const json::Object snap = c.snapshot();
        for (const auto& card : snap.at("tasks").as_array()) out.emplace_back(card.as_object().at("name").as_string());
        return out;
    };
    auto task = [](const char* id, const char* name) {
        return json::Object{{"id", id}, {"name", name}, {"learning_version", 2}, {"steps", json::Array{}}};
    };
    EXPECT_TRUE(names().empty());
    c.store.save("task", task("a", "Première"));
    c.store.save("task", task("b", "Seconde"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Seconde", "Première"}));
    c.store.save("task", task("a", "Première, revue"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Première, revue", "Seconde"}));
    c.store.save("deleted_task", task("b", "Seconde"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Première, revue"}));

    const std::string active = c.active_chat;
    json::Object conversation = *c.find_record("conversation", active);
    conversation["messages"] = json::Array{json::Object{{"role", "user"}, {"text", "Bonjour Tavrel"}}};
    c.store.save("conversation", conversation);
    const json::Object snap = c.snapshot();
    EXPECT_EQ(json::write(snap.at("conversations")),
              json::write(json::Array{json::Object{{"id", active}, {"title", "Bonjour Tavrel"}}}));
    EXPECT_EQ(snap.at("messages").as_array().size(), 1u);

    // A deleted active conversation is recreated empty by the snapshot.
    c.store.remove("conversation", active);
    const json::Object again = c.snapshot();
    EXPECT_TRUE(again.at("messages").as_array().empty());
    EXPECT_TRUE(c.find_record("conversation", active));
}

}  // namespace
}  // namespace tavrel::testing
