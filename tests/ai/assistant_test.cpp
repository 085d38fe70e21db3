/*
 * Drives AssistantClient against the in-process test engine. Each test scripts the engine's model
 * list and its chat or generate replies, runs the client, then checks the returned text, the
 * pieces given to the callback and the request bodies the engine recorded. The fixture turns
 * failures into strings so that many scripted cases can share one table. Other tests cover
 * time-outs, a vanished server, cancellation through an Event, the search rewrite and the warmup
 * call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/assistant.h"
#include "base/refusal.h"
#include "engine_fixture.h"

namespace tavrel::ai {
namespace {

using Clock = std::chrono::steady_clock;

// The single user message every streaming test sends.
const json::Array QUESTION{json::Object{{"role", "user"}, {"text", "Bonjour ?"}}};

class Assistant : public testing::EngineTest {
protected:
    // Replaces the whole engine script, so FAST_MODEL is listed again each time.
    // UnknownModelIsNotFound shows that the client fails when its model is not in "models".
    void script_chat(json::Object chat) { engine->set_script({{"models", json::Array{FAST_MODEL}}, {"chat", chat}}); }

    // The answer, or the failure's text prefixed with "!".
    std::string outcome(const Transport& transport = AssistantClient::default_transport()) {
        // With empty settings the client uses its default model, which must appear in the scripted
        // model list for the chat to go ahead.
        AssistantClient client(json::Object{}, transport);
        try {
            return client.stream({}, QUESTION, [&](const std::string& piece) { pieces.push_back(piece); }).text;
        } catch (const std::exception& failure) {
            // The "!" prefix keeps a failure apart from an answer whose text could be the same
            // sentence.
            return std::string("!") + failure.what();
        }
    }

    // Never cleared between calls, so tests read only its last entry or make a single streaming
    // call.
    std::vector<std::string> pieces;
};

// A transport with a short time-out, for servers that stay silent.
Transport short_wait(double seconds) {
    // The caller's own time-out, the second argument, is ignored and replaced by `seconds`.
    return [seconds](http::Request request, double) { return local_open(std::move(request), seconds); };
}

TEST_F(Assistant, StreamsPiecesAndTakesTheFinalCounters) {
    script_chat({{"pieces", json::Array{"Bonjour", "", " à vous", "."}},
                 {"metrics", json::Object{{"eval_count", 12}, {"load_duration", 0}}}});
    AssistantClient client(json::Object{{"model", FAST_MODEL}, {"security_mode", "pro"}});
    const Answer answer = client.stream({}, QUESTION, [&](const std::string& piece) { pieces.push_back(piece); });
    EXPECT_EQ(answer.text, "Bonjour à vous.");
    // The empty piece is not passed on to the callback, and the joined text is unaffected by it.
    EXPECT_EQ(pieces, (std::vector<std::string>{"Bonjour", " à vous", "."}));
    // load_duration is left out by the server when zero, and read as 0.
    EXPECT_EQ(
        json::write(answer.metrics),
        R"({"eval_count": 12, "eval_duration": 1000000000, "prompt_eval_duration": 300000000, "load_duration": 0})");

    const auto sent = bodies("/api/chat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("stream").as_bool(), true);
    EXPECT_EQ(sent[0].at("model").as_string(), FAST_MODEL);
    // None of these options came from the settings above, which name only the model and the
    // security mode.
    EXPECT_EQ(json::write(sent[0].at("options")), R"({"num_ctx": 4096, "num_predict": 180, "temperature": 0.15})");
    // Every request the engine saw, not only the chat, must use POST.
    for (const auto& request : engine->requests()) EXPECT_EQ(request.at("method").as_string(), "POST");
}

TEST_F(Assistant, LengthNoticeEndsTheAnswerAndReachesTheReader) {
    script_chat({{"pieces", json::Array{"Début"}}, {"done_reason", "length"}});
    // A done_reason of "length" appends a notice to the text and also sends it as a last piece, so
    // a reader of the stream sees it too.
    EXPECT_EQ(outcome(), "Début\n\n[Limite de longueur atteinte ; demandez la suite si nécessaire.]");
    EXPECT_EQ(pieces.back(), "\n\n[Limite de longueur atteinte ; demandez la suite si nécessaire.]");
}

TEST_F(Assistant, FailuresGiveTheirSentences) {
    struct Case {
        const char* name;
        json::Object chat;
        std::string expected;
    };
    // Statuses 500 and 503 share one sentence with the code filled in. An error line mid-stream
    // gives its own sentence. HTML, a cut-off JSON line and a single 3 MiB line all give the
    // unreadable-response sentence, and a redirect is refused rather than followed.
    const std::vector<Case> cases = {
        {"server error", {{"status", 500}}, "!Erreur du moteur local (500)."},
        {"overloaded", {{"status", 503}}, "!Erreur du moteur local (503)."},
        {"error line",
         {{"pieces", json::Array{"a", "b"}}, {"error_after", 1}},
         "!Le moteur local a interrompu sa réponse."},
        {"empty answer", {{"pieces", json::Array{}}}, "!Le modèle n’a pas renvoyé de réponse textuelle."},
        {"garbage", {{"raw", json::Array{"<html>oops</html>\n"}}}, "!Le moteur local a envoyé une réponse illisible."},
        {"truncated line",
         {{"raw", json::Array{R"({"message":{"content":"ab"},"done":false})"
                              "\n",
                              R"({"mess)"}}},
         "!Le moteur local a envoyé une réponse illisible."},
        {"huge line",
         {{"raw", json::Array{}}, {"huge_line", 3 * 1024 * 1024}},
         "!Le moteur local a envoyé une réponse illisible."},
        {"redirect",
         {{"redirect", "http://example.com/api/chat"}},
         "!Redirection refusée : Tavrel communique uniquement avec son moteur local."},
        // A stream that ends without its final line keeps what came.
        {"no final line", {{"pieces", json::Array{"Moitié"}}, {"truncate", true}}, "Moitié"},
    };
    // outcome() builds a fresh client for each case, so only `pieces` carries over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_chat(c.chat);
        EXPECT_EQ(outcome(), c.expected);
    }
}

TEST_F(Assistant, UnknownModelIsNotFound) {
    engine->set_script({{"models", json::Array{MODEL}}});
    // Only MODEL is listed, so the default model is missing and the client answers with the
    // not-found sentence.
    EXPECT_EQ(outcome(), "!Modèle local introuvable.");
}

TEST_F(Assistant, SilentOrAbsentServerDoesNotAnswer) {
    script_chat({{"silent_ms", 5000}});
    const auto start = Clock::now();
    // A 0.5 s transport against a server silent for 5 s must fail well within 4 s. Then, with no
    // server at all, the default transport gives the same sentence.
    EXPECT_EQ(outcome(short_wait(0.5)), "!Le moteur local ne répond pas. Réessayez dans un instant.");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    engine.reset();  // nothing listens any more
    EXPECT_EQ(outcome(), "!Le moteur local ne répond pas. Réessayez dans un instant.");
}

TEST_F(Assistant, CancelEndsQuietlyWithWhatWasGathered) {
    // With delay_ms set, a cancel after 400 ms leaves only the first piece gathered.
    script_chat({{"pieces", json::Array{"Un", " deux", " trois"}}, {"delay_ms", 3000}});
    Event cancel;
    AssistantClient client(json::Object{});
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        cancel.set();
    });
    const auto start = Clock::now();
    const Answer answer = client.stream(
        {}, QUESTION, [](const std::string&) {}, &cancel);
    stopper.join();
    EXPECT_EQ(answer.text, "Un");
    // A cancelled stream never reaches its final line, so no counters are read.
    EXPECT_TRUE(answer.metrics.empty());
    // Finishing under 2 s shows the client stopped waiting instead of sitting out the 3 s delay.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

    // Cancelled before anything came: an empty answer, no failure.
    script_chat({{"silent_ms", 3000}});
    Event already;
    // Set before the call, so the stream ends at once with empty text and no exception.
    already.set();
    const Answer empty = client.stream(
        {}, QUESTION, [](const std::string&) {}, &already);
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.metrics.empty());
}

TEST_F(Assistant, RewriteSearchKeepsKeywordsOfTheFirstLine) {
    struct Case {
        std::string response, expected;
    };
    // Only the first line is kept, trimmed. A URL empties the result, and non-ASCII letters,
    // commas and colons act as separators, so l'été gives l' and t. At most ten words are kept,
    // and a result of 161 characters is emptied while 160 is kept.
    const std::vector<Case> cases = {
        {"  water heater pressure bar\nsecond line", "water heater pressure bar"},
        {"see https://example.com", ""},
        {"prix chauffe-eau 200L, l'été : comparatif", "prix chauffe-eau 200L l' t comparatif"},
        {"one two three four five six seven eight nine ten eleven", "one two three four five six seven eight nine ten"},
        {std::string(161, 'a'), ""},
        {std::string(160, 'a'), std::string(160, 'a')},
        {"", ""},
    };
    AssistantClient client(json::Object{{"model", "qwen3:0.6b"}});
    engine->set_script({{"models", json::Array{"qwen3:0.6b"}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        engine->set_script(
            {{"models", json::Array{"qwen3:0.6b"}}, {"generate", json::Object{{"response", c.response}}}});
        EXPECT_EQ(client.rewrite_search("chauffe-eau 200 L prix"), c.expected);
    }
    // Only the last body is checked, since the prompt and the options are the same for every case.
    const auto sent = bodies("/api/generate").back();
    EXPECT_EQ(
        json::write(sent),
        "{\"model\": \"qwen3:0.6b\", \"prompt\": \"Translate this web search query into English. Keep the subject "
        "and units. Output only 3 to 8 search keywords, no answer, no URL, no explanation. Query: chauffe-eau "
        "200 L prix\", \"stream\": false, \"think\": false, \"keep_alive\": \"30m\", \"options\": "
        "{\"num_predict\": 40, \"temperature\": 0, \"num_ctx\": 1024}}");
}

TEST_F(Assistant, WarmupLoadsTheAllowedModel) {
    // Empty settings warm up the default model. The recorded body shows it as qwen3:1.7b with an
    // empty prompt and no think field.
    const json::Value reply = AssistantClient(json::Object{}).warmup();
    EXPECT_EQ(reply.at("done_reason").as_string(), "load");
    EXPECT_EQ(
        json::write(bodies("/api/generate").back()),
        R"({"model": "qwen3:1.7b", "prompt": "", "stream": false, "keep_alive": "30m", "options": {"num_ctx": 4096}})");
    try {
        // A model outside the allowed set is refused with a Refusal, not with a server status.
        AssistantClient(json::Object{{"model", "llama3"}}).warmup();
        ADD_FAILURE() << "accepted";
    } catch (const Refusal& refusal) {
        EXPECT_STREQ(refusal.what(), "Modèle non autorisé.");
    }
    // Not installed in the server: the status error's own sentence.
    EXPECT_THROW(AssistantClient(json::Object{{"model", MODEL}}).warmup(), StatusError);
}

}  // namespace
}  // namespace tavrel::ai
