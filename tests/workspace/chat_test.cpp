/*
 * Drives the chat command end to end with a WorkspaceTest controller whose page reader sends test
 * hosts to the local HTTPS server and whose model engine follows a script. Each test sets routes
 * or the engine script, opens the chat, invokes chat, and waits through finished() for the worker
 * to settle. Events are gathered in seen because each sync drains them, so of_type sees everything
 * since the chat opened. The last tests time close while a model answer, research or engine
 * start-up is pending.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "base/clock.h"
#include "web/exact_answers.h"
#include "workspace_fixture.h"

// httplib after the desktop headers (see workspace_fixture.h).
#include "web/web_server.h"

namespace tavrel::testing {
namespace {

// Expected when the engine lists no model; it appears in the error event and, after a prefix, in
// the stored assistant message.
constexpr std::string_view NO_MODEL =
    "Aucun modèle installé. Dans Paramètres, choisissez « Installer / réparer l’IA locale ».";
// Reply given when a message becomes a task or workflow proposal; an inventory answer may come
// before it.
constexpr std::string_view RESUME =
    "Je peux reprendre votre tâche avec ces nouvelles données. Vérifiez la préparation avant de lancer.";
// Sent as its own chunk and appended to the stored text when research found no source.
constexpr std::string_view NO_SOURCE_NOTE = "\n\nAucune source Web n’a pu être vérifiée pour cette réponse.";
// A message that never calls for web research.
constexpr std::string_view WRITING_REQUEST = "Rédige un mot de remerciement pour un client";

// A one-link results page in the /url?q= redirect form; the stored source later shows the target
// URL itself, not the redirect.
std::string google_page(const std::string& url, const std::string& title) {
    return "<html><body><div><a href=\"/url?q=" + url + "&sa=U\">" + title + "</a></div></body></html>";
}

// A page with the words in a heading and in ten paragraphs, so the page body repeats the query
// words.
std::string article(const std::string& words) {
    std::string body = "<html><body><h1>" + words + "</h1>";
    for (int i = 0; i < 10; ++i) body += "<p>Paragraphe " + std::to_string(i) + " sur " + words + ".</p>";
    return body + "</body></html>";
}

class Chat : public WorkspaceTest {
protected:
    // Builds a controller whose reader uses the local server, then syncs once so events queued at
    // start-up are drained and never reach seen.
    workspace::Controller& open_chat() {
        workspace::Options o = options();
        o.reader = web.options();
        controller = std::make_unique<workspace::Controller>(o);
        controller->sync();
        return *controller;
    }
    // Every event drained so far, oldest first.
    const std::vector<json::Object>& drained() {
        // sync returns only events queued since the last call, so they are kept in seen to give
        // each test the whole sequence.
        const json::Object synced = controller->sync();
        for (const auto& event : synced.at("events").as_array()) seen.push_back(event.as_object());
        return seen;
    }
    std::vector<json::Object> of_type(std::string_view type) {
        std::vector<json::Object> out;
        for (const auto& event : drained())
            if (event.at("type").as_string() == type) out.push_back(event);
        return out;
    }
    bool finished() {
        // Done only when the busy flag is cleared and the worker has ended.
        return eventually([&] { return !controller->chat_busy.load() && controller->chat_worker.finished(); }, 20);
    }
    json::Array messages() { return controller->snapshot().at("messages").as_array(); }
    std::size_t model_requests() const {
        std::size_t n = 0;
        // Only /api/chat requests count, so model listing and start-up calls to the engine are
        // ignored.
        for (const auto& request : engine->requests()) n += request.at("path").as_string() == "/api/chat";
        return n;
    }
    void chat_script(json::Object chat) {
        // The engine lists only the fast model and answers chat requests as the script says
        // (pieces, delays, metrics or failure).
        engine->set_script(json::Object{{"models", json::Array{ai::FAST_MODEL}}, {"chat", std::move(chat)}});
    }
    void no_search_results() {
        // Every search endpoint answers 503, so research runs but finds no source.
        for (const char* path :
             {"www.google.com/search", "www.bing.com/search", "search.brave.com/search", "lite.duckduckgo.com/lite/"})
            web.route(path, [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
    }
    // t1 and t3 have no steps; t2 has one text step bound to the variable CLIENT, which a message
    // can fill. w1 is named after the evening inventory and w2's description mentions it, so one
    // message can match both workflows.
    void add_tasks_and_workflows() {
        auto& c = *controller;
        c.store.save("task", json::Object{{"id", "t1"},
                                          {"name", "Comptage rayon"},
                                          {"description", "Compter un rayon"},
                                          {"learning_version", 2},
                                          {"steps", json::Array{}}});
        c.store.save(
            "task",
            json::Object{
                {"id", "t2"},
                {"name", "Commande fournisseur"},
                {"description", "Passer la commande"},
                {"learning_version", 2},
                {"steps", json::Array{json::Object{{"kind", "text"}, {"text", "Dupont"}, {"variable", "CLIENT"}}}}});
        c.store.save("task", json::Object{{"id", "t3"},
                                          {"name", "Rapport"},
                                          {"description", "Envoyer le rapport"},
                                          {"learning_version", 2},
                                          {"steps", json::Array{}}});
        c.store.save("workflow", json::Object{{"id", "w2"},
                                              {"name", "Clôture"},
                                              {"description", "lance l'inventaire du soir avec stock et caisse"},
                                              {"tasks", json::Array{"t3"}}});
        c.store.save("workflow",
                     json::Object{{"id", "w1"}, {"name", "Inventaire du soir"}, {"tasks", json::Array{"t1", "t3"}}});
    }
    void import_inventory() {
        // An ASSERT in a void helper leaves only the helper, so the calling test goes on. The
        // spreadsheet is imported as raw bytes so the knowledge base can answer product questions.
        std::ifstream in(std::string(TAVREL_KNOWLEDGE_FIXTURES) + "/inventaire.xlsx", std::ios::binary);
        ASSERT_TRUE(in);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        controller->knowledge.import_bytes("inventaire.xlsx", bytes);
    }

    web::testing::WebServer web;
    std::vector<json::Object> seen;
};

// A time question is answered inside the chat reply itself: no chat_start, no running worker and
// no model request. The stored user text is trimmed and exactly one state event is queued.
TEST_F(Chat, ExactAnswersAreGivenAtOnceWithoutTheWorker) {
    auto& c = open_chat();
    EXPECT_EQ(json::write(invoke("chat", json::Object{{"text", "  Quelle heure est-il ?  "}})),
              R"({"ok": true, "data": true})");
    EXPECT_FALSE(c.chat_busy.load());
    EXPECT_TRUE(c.chat_worker.finished());
    const json::Array history = messages();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(json::write(history[0]), R"({"role": "user", "text": "Quelle heure est-il ?"})");
    EXPECT_EQ(history[1].as_object().at("role").as_string(), "assistant");
    EXPECT_FALSE(history[1].as_object().at("text").as_string().empty());
    EXPECT_TRUE(of_type("chat_start").empty());
    EXPECT_EQ(of_type("state").size(), 1u);
    EXPECT_EQ(model_requests(), 0u);
}

// Sets the order of the message deciders: a task request wins over an exact calculation, an
// inventory answer is placed before a task reply, a message matching two workflows offers a
// choice, and a bare product number gets the knowledge answer. None of them starts the worker or
// calls the model.
TEST_F(Chat, DecidersOrder) {
    auto& c = open_chat();
    add_tasks_and_workflows();
    import_inventory();
    // « Martin » is the quoted value given to CLIENT; 12*3 on its own would be answered exactly,
    // as checked below.
    const std::string calculation = "lance la commande fournisseur « Martin » 12*3";
    // The calculation alone would be answered exactly; the task request wins.
    ASSERT_TRUE(web::exact_answer("12*3", ""));

    struct Case {
        std::string message;
        std::string proposal;                 // the expected proposal without its token, or "" for none
        std::string reply;                    // the assistant message
        std::vector<std::string> authorised;  // the task ids its token would let run
    };
    // The expected inventory text comes from the knowledge base itself rather than being copied
    // from the spreadsheet.
    const std::string inventory = *c.knowledge.product_answer("XB-100");
    const std::vector<Case> cases = {
        {calculation,
         R"({"type": "run_task", "task_id": "t2", "values": {"CLIENT": "Martin"}})",
         std::string(RESUME),
         {"t2"}},
        {"lance la commande fournisseur XB-100",
         R"({"type": "run_task", "task_id": "t2", "values": {"CLIENT": "XB-100"}})",
         inventory + "\n\n" + std::string(RESUME),
         {"t2"}},
        {"Lance l'inventaire du soir puis la clôture",
         R"({"type": "choose_workflow", "workflow_ids": ["w1", "w2"]})",
         std::string(RESUME),
         {}},
        // A product number without a sign: "XB-100" alone would be read as the calculation -100.
        {"Où est le 00042 ?", "", *c.knowledge.product_answer("Où est le 00042 ?"), {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.message);
        // Comparing the token count before and after shows whether this message created a
        // proposal.
        const std::size_t tokens_before = c.proposal_tokens.size();
        const json::Object answer = invoke("chat", json::Object{{"text", item.message}});
        ASSERT_TRUE(answer.at("ok").as_bool()) << json::write(answer);
        EXPECT_FALSE(c.chat_busy.load());
        const json::Array history = messages();
        EXPECT_EQ(history.back().as_object().at("text").as_string(), item.reply);
        EXPECT_EQ(history[history.size() - 2].as_object().at("text").as_string(), item.message);
        if (item.proposal.empty()) {
            EXPECT_EQ(answer.at("data"), json::Value(true));
            EXPECT_EQ(c.proposal_tokens.size(), tokens_before);
            continue;
        }
        json::Object proposal = answer.at("data").as_object().at("proposal").as_object();
        const std::string token(proposal.at("authorization_token").as_string());
        ASSERT_EQ(c.proposal_tokens.count(token), 1u);
        // A token expires 300 seconds after it is made on the monotonic clock; the 5-second margin
        // allows for test delay.
        EXPECT_NEAR(c.proposal_tokens[token].expires, clock().monotonic() + 300.0, 5.0);
        // A run_task proposal authorises its single task, while a workflow choice authorises none.
        EXPECT_EQ(c.proposal_tokens[token].task_ids, item.authorised);
        const auto events = of_type("proposal");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().at("proposal").as_object().at("authorization_token").as_string(), token);
        // The token is random, so it is removed before the rest is compared with the expected
        // JSON.
        proposal.erase("authorization_token");
        EXPECT_EQ(json::write(proposal), item.proposal);
    }
    EXPECT_TRUE(of_type("chat_start").empty());
    EXPECT_EQ(model_requests(), 0u);
}

// Three streamed pieces arrive as a single chat_chunk. Metrics traced: 10 tokens in 3 000 000 000
// ns, that is 3 s, give 10 / 3 ≈ 3.33, reported as 3.3; both timing fields must be positive and
// rounded to hundredths.
TEST_F(Chat, TheModelAnswersInOnePieceWithMetrics) {
    chat_script(json::Object{{"pieces", json::Array{"Bonjour", " et merci", " à vous."}},
                             {"delay_ms", 30},
                             {"metrics", json::Object{{"eval_count", 10}, {"eval_duration", 3000000000LL}}}});
    auto& c = open_chat();
    ASSERT_EQ(json::write(invoke("chat", json::Object{{"text", WRITING_REQUEST}})), R"({"ok": true, "data": true})");
    ASSERT_TRUE(finished());
    // chat_start must repeat the profile's domain.
    const std::string domain_id(c.profile.at("domain_id").as_string());
    ASSERT_EQ(of_type("chat_start").size(), 1u);
    EXPECT_EQ(of_type("chat_start")[0].at("domain_id").as_string(), domain_id);
    const auto chunks = of_type("chat_chunk");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].at("text").as_string(), "Bonjour et merci à vous.");
    const auto done = of_type("chat_done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].at("cancelled"), json::Value(false));
    const json::Object& metrics = done[0].at("metrics").as_object();
    EXPECT_EQ(metrics.at("tokens_per_second"), json::Value(3.3));
    for (const char* key : {"first_token_seconds", "total_seconds"}) {
        const double seconds = metrics.at(key).to_number<double>();
        EXPECT_GT(seconds, 0.0) << key;
        EXPECT_NEAR(seconds * 100, std::round(seconds * 100), 1e-6) << key;
    }
    // The same metrics are kept in the snapshot's engine section.
    EXPECT_EQ(json::write(c.snapshot().at("engine").as_object().at("metrics")), json::write(metrics));
    EXPECT_TRUE(of_type("error").empty());

    const json::Array history = messages();
    ASSERT_EQ(history.size(), 2u);
    // Even without research, the stored answer has empty sources and search_engine fields.
    EXPECT_EQ(json::write(history[1]),
              R"({"role": "assistant", "text": "Bonjour et merci à vous.", "sources": [], "search_engine": ""})");
    EXPECT_EQ(c.research_status.get(), "");

    // The request carried the workspace context and the user's message last.
    const json::Object body = [&] {
        for (const auto& request : engine->requests())
            if (request.at("path").as_string() == "/api/chat")
                return json::parse(request.at("body").as_string()).as_object();
        return json::Object{};
    }();
    // The first /api/chat request body shows what the model received: the user's text last, and
    // workspace context with date_heure_locale first.
    const auto& sent = body.at("messages").as_array();
    EXPECT_EQ(sent.back().as_object().at("content").as_string(), WRITING_REQUEST);
    EXPECT_NE(json::write(sent.front()).find("date_heure_locale"), std::string::npos);
}

// A busy chat and each replay activity refuse with their own message; neither adds a message nor
// queues an event.
TEST_F(Chat, RefusalsChangeNothing) {
    auto& c = open_chat();
    c.chat_busy = true;
    EXPECT_EQ(invoke("chat", json::Object{{"text", "bonjour"}}).at("error").as_string(),
              "Une réponse est déjà en cours.");
    c.chat_busy = false;
    for (const char* activity : {"recording", "countdown", "running"}) {
        c.activity.set(activity);
        EXPECT_EQ(invoke("chat", json::Object{{"text", "bonjour"}}).at("error").as_string(),
                  "Terminez l’enregistrement ou le rejeu avant de discuter.");
    }
    c.activity.set("idle");
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(drained().empty());
}

// 40 pieces every 100 ms take about 4 s. Stopping after 600 ms keeps the words already streamed,
// so the stored text starts with mot0, never reaches mot39, and chat_done reports cancelled.
TEST_F(Chat, StopDuringTheAnswerKeepsWhatWasReceived) {
    json::Array pieces;
    for (int i = 0; i < 40; ++i) pieces.emplace_back("mot" + std::to_string(i) + " ");
    chat_script(json::Object{{"pieces", pieces}, {"delay_ms", 100}});
    auto& c = open_chat();
    c.start_engine();
    ASSERT_TRUE(invoke("chat", json::Object{{"text", WRITING_REQUEST}}).at("ok").as_bool());
    ASSERT_TRUE(eventually([&] { return model_requests() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(invoke("stop").at("ok").as_bool());
    ASSERT_TRUE(finished());
    const auto done = of_type("chat_done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].at("cancelled"), json::Value(true));
    const json::Array history = messages();
    ASSERT_EQ(history.size(), 2u);
    const std::string_view partial = history[1].as_object().at("text").as_string();
    EXPECT_TRUE(partial.starts_with("mot0 ")) << partial;
    EXPECT_EQ(partial.find("mot39"), std::string_view::npos);
    EXPECT_TRUE(of_type("error").empty());
}

// The search route sleeps 800 ms, so stop arrives during research: no chat_done, no error, no
// model request, only the user's message stored, and the research status cleared.
TEST_F(Chat, StopDuringResearchLeavesTheQuestionUnanswered) {
    web.route("www.google.com/search", [](const httplib::Request&, httplib::Response& r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        r.status = 503;
    });
    auto& c = open_chat();
    ASSERT_TRUE(invoke("chat", json::Object{{"text", "Quel est le prix moyen d’une thermopompe au Québec ?"}})
                    .at("ok")
                    .as_bool());
    ASSERT_TRUE(eventually([&] { return !of_type("research_status").empty(); }));
    EXPECT_EQ(of_type("research_status")[0].at("text").as_string(), "Recherche de sources sur le Web…");
    invoke("stop");
    ASSERT_TRUE(finished());
    EXPECT_TRUE(of_type("chat_done").empty());
    EXPECT_TRUE(of_type("error").empty());
    const json::Array history = messages();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].as_object().at("role").as_string(), "user");
    EXPECT_EQ(model_requests(), 0u);
    EXPECT_EQ(c.research_status.get(), "");
}

// Every search engine fails, yet the model still answers. The note follows as a second chunk and
// is appended to the stored text, search_engine records that research was unavailable, and sources
// stay empty.
TEST_F(Chat, ResearchWithoutSourcesAddsTheNoteAsASecondChunk) {
    no_search_results();
    chat_script(json::Object{{"pieces", json::Array{"Environ 3 000 $."}}});
    auto& c = open_chat();
    ASSERT_TRUE(invoke("chat", json::Object{{"text", "Quel est le prix moyen d’une thermopompe au Québec ?"}})
                    .at("ok")
                    .as_bool());
    ASSERT_TRUE(finished());
    const auto chunks = of_type("chat_chunk");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].at("text").as_string(), "Environ 3 000 $.");
    EXPECT_EQ(chunks[1].at("text").as_string(), NO_SOURCE_NOTE);
    std::vector<std::string> statuses;
    for (const auto& event : of_type("research_status")) statuses.emplace_back(event.at("text").as_string());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Aucune source Web accessible. Tavrel prépare tout de même une réponse…");
    const json::Object stored = messages().back().as_object();
    EXPECT_EQ(stored.at("text").as_string(), "Environ 3 000 $." + std::string(NO_SOURCE_NOTE));
    EXPECT_EQ(stored.at("search_engine").as_string(), "Recherche Web indisponible");
    EXPECT_TRUE(stored.at("sources").as_array().empty());
    EXPECT_EQ(c.research_status.get(), "");
}

// The one search result points to a page the server serves, so it is read. The model's second
// piece cites a page that was never read; cleanup removes that line and the trailing newline, so
// the stored text equals the single chunk. A stored source keeps only its URL, title and read
// time.
TEST_F(Chat, SourcesReadAreStoredAndUnreadLinksRemoved) {
    web.page("www.google.com/search",
             google_page("https://site.test/thermopompe", "Prix moyen d’une thermopompe au Québec"));
    web.page("site.test/thermopompe", article("prix moyen thermopompe Québec installation"));
    chat_script(json::Object{{"pieces", json::Array{"Comptez 4 000 $ [source](https://site.test/thermopompe).\n",
                                                    "Voyez aussi https://inconnu.test/page."}}});
    open_chat();
    ASSERT_TRUE(invoke("chat", json::Object{{"text", "Quel est le prix moyen d’une thermopompe au Québec ?"}})
                    .at("ok")
                    .as_bool());
    ASSERT_TRUE(finished());
    const auto chunks = of_type("chat_chunk");
    ASSERT_EQ(chunks.size(), 1u);
    const json::Object stored = messages().back().as_object();
    EXPECT_EQ(stored.at("text"), chunks[0].at("text"));
    // The line citing a page that was not read is dropped; the read source stays cited.
    EXPECT_EQ(stored.at("text").as_string(), "Comptez 4 000 $ [source](https://site.test/thermopompe).");
    EXPECT_EQ(stored.at("search_engine").as_string(), "Google");
    const auto& sources = stored.at("sources").as_array();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].as_object().at("url").as_string(), "https://site.test/thermopompe");
    EXPECT_EQ(sources[0].as_object().at("title").as_string(), "Prix moyen d’une thermopompe au Québec");
    EXPECT_FALSE(sources[0].as_object().at("read_at").as_string().empty());
    EXPECT_EQ(sources[0].as_object().size(), 3u);
    const auto statuses = of_type("research_status");
    EXPECT_EQ(statuses.back().at("text").as_string(), "Rédaction à partir des sources consultées…");
}

// The server also serves the heating-guideline page, whose text holds the 1,25 W figure, so the
// fixed heating answer replies with no model request and 0 tokens per second.
TEST_F(Chat, AHeatingAnswerNeedsNoModel) {
    web.page("www.google.com/search", google_page("https://site.test/plinthes", "Stelpro chauffage plinthes"));
    web.page("site.test/plinthes", article("chauffage puissance plinthes"));
    web.page("www.stelpro.com/fr-ca/soutien/faq",
             article("Stelpro recommande 1,25 W par pied cube pour le chauffage d’une pièce"));
    open_chat();
    ASSERT_TRUE(invoke("chat", json::Object{{"text", "Quelle puissance pour chauffer une pièce de 200 pi² ?"}})
                    .at("ok")
                    .as_bool());
    ASSERT_TRUE(finished());
    const auto chunks = of_type("chat_chunk");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(std::string_view(chunks[0].at("text").as_string()).starts_with("Pour 200 pi², compte environ 2 000 W"));
    const auto done = of_type("chat_done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].at("metrics").as_object().at("tokens_per_second"), json::Value(0.0));
    EXPECT_EQ(model_requests(), 0u);
}

// seen is cleared because each case opens a new controller. A failure gives one error event, no
// chat_done, a stored assistant message with the reason and an error flag, and a cleared busy
// flag.
TEST_F(Chat, EngineFailuresBecomeErrorMessages) {
    struct Case {
        std::string name;
        json::Object script;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no model installed", json::Object{{"models", json::Array{}}}, std::string(NO_MODEL)},
        {"the engine fails its answer",
         json::Object{{"models", json::Array{ai::FAST_MODEL}},
                      {"chat", json::Object{{"pieces", json::Array{"a"}}, {"error_after", 0}}}},
         "Le moteur local a interrompu sa réponse."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        seen.clear();
        engine->set_script(item.script);
        auto& c = open_chat();
        ASSERT_TRUE(invoke("chat", json::Object{{"text", WRITING_REQUEST}}).at("ok").as_bool());
        ASSERT_TRUE(finished());
        const auto errors = of_type("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].at("message").as_string(), item.reason);
        EXPECT_TRUE(of_type("chat_done").empty());
        EXPECT_EQ(json::write(messages().back()),
                  json::write(json::Object{
                      {"role", "assistant"}, {"text", "Je n’ai pas pu répondre : " + item.reason}, {"error", true}}));
        EXPECT_FALSE(c.chat_busy.load());
    }
}

// ---- Closing while work is in flight: every wait is bounded.

TEST_F(Chat, CloseDuringASilentAnswerReturnsWithinItsBounds) {
    // The engine stays silent for 20 s, so close must cancel the pending stream rather than wait:
    // close returns within 3.5 s and the worker within 5 s. Listing conversations afterwards
    // throws, showing the store is closed.
    chat_script(json::Object{{"pieces", json::Array{"tard"}}, {"silent_ms", 20000}});
    auto& c = open_chat();
    c.start_engine();
    ASSERT_TRUE(invoke("chat", json::Object{{"text", WRITING_REQUEST}}).at("ok").as_bool());
    ASSERT_TRUE(eventually([&] { return model_requests() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    c.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    // The cancelled stream ends promptly; nothing is written after close.
    EXPECT_TRUE(c.chat_worker.wait_for(5.0));
    EXPECT_THROW(c.store.list("conversation"), std::exception);
}

// The search takes 1.5 s; close during it must still return within 3.5 s, and the model is never
// asked.
TEST_F(Chat, CloseDuringResearchReturnsWithinItsBounds) {
    web.route("www.google.com/search", [](const httplib::Request&, httplib::Response& r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        r.status = 503;
    });
    auto& c = open_chat();
    ASSERT_TRUE(invoke("chat", json::Object{{"text", "Quel est le prix moyen d’une thermopompe au Québec ?"}})
                    .at("ok")
                    .as_bool());
    ASSERT_TRUE(eventually([&] { return !c.research_status.get().empty(); }));
    const auto started = std::chrono::steady_clock::now();
    c.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    EXPECT_TRUE(c.chat_worker.wait_for(10.0));
    EXPECT_EQ(model_requests(), 0u);
}

// A 1.5 s generate delay holds the engine in its starting state; close must return promptly, clear
// starting and send no chat request.
TEST_F(Chat, CloseDuringEngineStartUpLeavesNothingWaiting) {
    engine->set_script(
        json::Object{{"models", json::Array{ai::FAST_MODEL}}, {"generate", json::Object{{"delay_ms", 1500}}}});
    auto& c = open_chat();
    ASSERT_TRUE(invoke("chat", json::Object{{"text", WRITING_REQUEST}}).at("ok").as_bool());
    ASSERT_TRUE(eventually([&] { return c.starting.load(); }));
    const auto started = std::chrono::steady_clock::now();
    c.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    EXPECT_TRUE(c.chat_worker.wait_for(10.0));
    EXPECT_FALSE(c.starting.load());
    EXPECT_EQ(model_requests(), 0u);
}

}  // namespace
}  // namespace tavrel::testing
