// Chat orchestration: the deciders that answer at once under the lock, and the worker
// that asks the local model after optional web research.

#include <cmath>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "ai/assistant.h"
#include "base/clock.h"
#include "base/ids.h"
#include "base/refusal.h"
#include "base/text.h"
#include "store/workspace.h"
#include "tasks/learning.h"
#include "web/exact_answers.h"
#include "web/research.h"
#include "workspace/controller.h"

namespace tavrel::workspace {
namespace {

// Also the refusal for a message that is not a string, or that is empty after trimming, not only
// for one over MAX_CHAT_CHARACTERS.
constexpr std::string_view TOO_LONG = "Écrivez une demande de 6 000 caractères maximum.";
constexpr std::string_view CHOOSE_TASK = "Plusieurs tâches correspondent. Choisissez celle que vous voulez reprendre.";
constexpr std::string_view RESUME_TASK =
    "Je peux reprendre votre tâche avec ces nouvelles données. Vérifiez la préparation avant de lancer.";
constexpr std::string_view WRITING = "Rédaction à partir des sources consultées…";
constexpr std::string_view NO_SOURCE_STATUS = "Aucune source Web accessible. Tavrel prépare tout de même une réponse…";
// Starts with two line breaks so it becomes a separate paragraph when appended to the answer and
// when emitted as its own final chunk.
constexpr std::string_view NO_SOURCE_NOTE = "\n\nAucune source Web n’a pu être vérifiée pour cette réponse.";
constexpr std::string_view ENGINE_UNAVAILABLE = "Le moteur IA est indisponible. Relancez-le dans Paramètres.";
constexpr std::string_view FAILED_ANSWER = "Je n’ai pas pu répondre : ";

// Takes the records by value so each one is moved into the array rather than copied.
json::Array as_array(std::vector<json::Object> records) {
    json::Array out;
    out.reserve(records.size());
    for (auto& record : records) out.emplace_back(std::move(record));
    return out;
}

// The local date and time as the platform names its zone.
std::string local_date_time() {
    // The wall clock, not the monotonic one, so the model is told the user's real date and time.
    const std::time_t now = std::chrono::system_clock::to_time_t(clock().wall());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buffer[128];
    // strftime returns 0 when the result does not fit in 128 bytes, which gives an empty string.
    const std::size_t size = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %Z", &local);
    // Windows names zones in the ANSI code page; only UTF-8 may leave this function.
    return text::valid(std::string_view(buffer, size));
}

// Rounds half away from zero at the given number of decimals, e.g. rounded(1.23456, 2): scale 100,
// 123.456 rounds to 123, giving 1.23.
double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// A missing or non-array "messages" field is replaced by an empty array before the append; the
// caller gets a copy of the updated list.
json::Array append_message(json::Object& conversation, json::Object message) {
    json::Value& messages = conversation["messages"];
    if (!messages.is_array()) messages = json::Array{};
    messages.as_array().emplace_back(std::move(message));
    return messages.as_array();
}

}  // namespace

// Only the decision is made under `lock`: answers that need no model are written at once.
// Otherwise the state is prepared and handed to chat_worker, and the call returns true before any
// answer exists.
json::Value Controller::chat(const json::Value& message, const std::vector<std::string>& document_ids) {
    if (!message.is_string()) throw Refusal(std::string(TOO_LONG));
    const std::string text = text::trim(message.as_string());
    if (text.empty() || text::length(text) > MAX_CHAT_CHARACTERS) throw Refusal(std::string(TOO_LONG));

    ChatJob job;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // The busy flag is checked here and set further down under the same lock, so two chat
        // calls cannot both get past this check.
        if (chat_busy.load()) throw Refusal("Une réponse est déjà en cours.");
        if (!idle_or_draft()) throw Refusal("Terminez l’enregistrement ou le rejeu avant de discuter.");

        const json::Array task_records = as_array(store.list("task"));
        const json::Array workflows = as_array(store.list("workflow"));
        std::optional<json::Object> proposal = tasks::learned_proposal(text, task_records, workflows);
        const std::optional<std::string> inventory = knowledge.product_answer(text, document_ids);
        const std::string domain_id = json::text(profile, "domain_id");
        json::Object context = find_record("domain", domain_id).value_or(json::Object{});
        json::Object conversation = store::conversation(store, domain_id, active_chat);
        const bool research = web::should_research(text, !document_ids.empty());

        // The user's message is saved before any answer is chosen, so it stays in the conversation
        // even if the worker later fails. The saved record replaces the local copy.
        append_message(conversation, json::Object{{"role", "user"}, {"text", text}});
        conversation = store.save("conversation", conversation);

        const std::string location = account ? json::text(*account, "location") : std::string();
        const std::optional<std::string> exact = web::exact_answer(text, location);

        // Each immediate answer is appended and saved, so the conversation holds the assistant
        // reply before `changed` reports it.
        auto answer_now = [&](const std::string& reply) {
            append_message(conversation, json::Object{{"role", "assistant"}, {"text", reply}});
            store.save("conversation", conversation);
        };
        // Precedence: a learned task proposal wins over an exact answer and the inventory answer.
        // The exact answer comes before the inventory answer.
        if (exact && !proposal) {
            answer_now(*exact);
            changed();
            return true;
        }
        if (inventory && !proposal) {
            answer_now(*inventory);
            changed();
            return true;
        }
        if (proposal) {
            ProposalToken token;
            // A "task_ids" array takes priority over a single "task_id". Non-string entries are
            // skipped, so the token may hold no id at all.
            if (const json::Array* ids = json::array(*proposal, "task_ids")) {
                for (const json::Value& id : *ids)
                    if (id.is_string()) token.task_ids.emplace_back(id.as_string());
            } else if (const json::Value* id = json::find(*proposal, "task_id"); id != nullptr && id->is_string()) {
                token.task_ids.emplace_back(id->as_string());
            }
            // The token is valid for PROPOSAL_TOKEN_SECONDS (300 s) on the monotonic clock from
            // now, and is keyed by a fresh uuid returned to the page inside the proposal.
            token.expires = clock().monotonic() + PROPOSAL_TOKEN_SECONDS;
            const std::string key = uuid4();
            proposal_tokens[key] = std::move(token);
            (*proposal)["authorization_token"] = key;

            std::string reply(json::text_view(*proposal, "type") == "choose_task" ? CHOOSE_TASK : RESUME_TASK);
            // When the message also matched the inventory, that answer comes first, separated from
            // the proposal text by a blank line.
            if (inventory) reply = *inventory + "\n\n" + reply;
            answer_now(reply);
            emit("proposal", json::Object{{"proposal", *proposal}});
            changed();
            return json::Object{{"proposal", std::move(*proposal)}};
        }

        // From here on the worker is committed. The busy flag is cleared only at the end of
        // chat_worker_main, and the cancel event is reset so a stop from an earlier chat does not
        // cancel this one.
        chat_busy.store(true);
        chat_cancel.clear();
        context["document_context"] = knowledge.context(text, document_ids);
        context["learned_context"] = tasks::brain_context(task_records, workflows);
        context["account_context"] = account ? json::Value(*account) : json::Value();
        context["system_context"] = json::Object{{"date_heure_locale", local_date_time()}, {"localisation", location}};
        job.text = text;
        job.context = std::move(context);
        job.conversation = std::move(conversation);
        job.research = research;
        job.document_ids = document_ids;
    }
    // Emitted after the lock is released. The domain id is empty when no domain record was found,
    // because the context is then an empty object.
    emit("chat_start", json::Object{{"domain_id", json::text(job.context, "id")}});
    changed();
    chat_worker.start([this, job = std::move(job)]() mutable { chat_worker_main(std::move(job)); });
    return true;
}

void Controller::chat_worker_main(ChatJob job) {
    const double started = clock().monotonic();
    std::optional<double> first_chunk;
    auto emit_chunk = [&](const std::string& piece) {
        if (piece.empty()) return;
        // Timed at the first non-empty piece. Since the stream callback below discards pieces,
        // this is when the finished answer is emitted, not when the model's first token arrived.
        if (!first_chunk) first_chunk = clock().monotonic() - started;
        emit("chat_chunk", json::Object{{"text", piece}});
    };
    // A new client is built per call from a fresh copy of the preferences, using the configured
    // transport when one is given.
    auto client = [this] {
        return options_.transport ? ai::AssistantClient(preferences_copy(), options_.transport)
                                  : ai::AssistantClient(preferences_copy());
    };

    try {
        web::ResearchResult result;
        bool researched = false;
        if (job.research) {
            const web::StatusCallback report = [this](const std::string& text) {
                research_status.set(text);
                emit("research_status", json::Object{{"text", text}});
            };
            web::QueryRewriter rewriter;
            // Search queries are rewritten by the model only when the engine is already ready.
            // Otherwise the rewriter stays empty and research uses the question as typed.
            if (ready.load()) rewriter = [client](const std::string& query) { return client().rewrite_search(query); };
            result = web::research(job.text, &chat_cancel, report, rewriter, web::PageReader(options_.reader));
            researched = true;
            job.context["web_context"] = web::context(result);
            // The last research status tells the page whether any source was read before writing
            // starts.
            report(std::string(result.sources.empty() ? NO_SOURCE_STATUS : WRITING));
        }
        if (!chat_cancel.is_set()) {
            std::optional<std::string> heating;
            // A heating answer is computed only from research results, and when present it
            // bypasses the engine entirely.
            if (researched) heating = web::heating_answer(job.text, result);
            bool go_on = true;
            if (!heating) {
                // May throw with the chat's error text. If it returns because of a cancel, nothing
                // more is done and no chat_done is emitted.
                ensure_engine();
                go_on = !chat_cancel.is_set();
            }
            if (go_on) {
                std::string answer;
                json::Object figures;
                if (heating) {
                    answer = *heating;
                    emit_chunk(answer);
                } else if (ready.load()) {
                    const json::Array* messages = json::array(job.conversation, "messages");
                    ai::Answer streamed = client().stream(
                        job.context, messages ? *messages : json::Array{}, [](const std::string&) {}, &chat_cancel);
                    answer = web::clean_answer(streamed.text, result.sources);
                    figures = std::move(streamed.metrics);
                    emit_chunk(answer);
                } else {
                    // Thrown into the catch below, which records it in the conversation as a
                    // failed answer.
                    throw std::runtime_error(std::string(ENGINE_UNAVAILABLE));
                }
                // The note is added only when research ran, found no source, and produced some
                // answer.
                if (researched && result.sources.empty() && !answer.empty()) {
                    answer += NO_SOURCE_NOTE;
                    emit_chunk(std::string(NO_SOURCE_NOTE));
                }
                // An empty answer leaves the conversation unsaved, and no assistant message is
                // added.
                if (!answer.empty()) {
                    json::Array sources;
                    for (const web::WebSource& source : result.sources)
                        sources.emplace_back(
                            json::Object{{"title", source.title}, {"url", source.url}, {"read_at", source.read_at}});
                    append_message(job.conversation, json::Object{{"role", "assistant"},
                                                                  {"text", answer},
                                                                  {"sources", std::move(sources)},
                                                                  {"search_engine", result.engine}});
                    // After close the store may be gone, so the answer is then kept only in the
                    // events already emitted.
                    if (!closed.is_set()) store.save("conversation", job.conversation);
                }

                // Heating answers have no figures: eval_count defaults to 0 and eval_duration to 1
                // ns, giving 0 tokens per second. Example with figures: eval_count 120 and
                // eval_duration 2e9 ns is 2 s, giving 60.0. The 0.001 s floor avoids dividing by
                // zero.
                const double eval_count = static_cast<double>(json::integer(figures, "eval_count", 0));
                const double eval_duration = figures.contains("eval_duration")
                                                 ? static_cast<double>(json::integer(figures, "eval_duration"))
                                                 : 1.0;
                json::Object metrics{
                    {"first_token_seconds", first_chunk ? json::Value(rounded(*first_chunk, 2)) : json::Value()},
                    {"total_seconds", rounded(clock().monotonic() - started, 2)},
                    {"tokens_per_second", rounded(eval_count / std::max(eval_duration / 1e9, 0.001), 1)}};
                {
                    std::lock_guard<std::recursive_mutex> hold(lock);
                    last_metrics = metrics;
                }
                // Sent even when the stream was cancelled midway, with "cancelled" telling the
                // page that the text may be partial.
                emit("chat_done", json::Object{{"cancelled", chat_cancel.is_set()}, {"metrics", std::move(metrics)}});
            }
        }
    } catch (const std::exception& error) {
        // A failure after close or a user cancel is not written into the conversation; the error
        // event below is still emitted.
        if (!closed.is_set() && !chat_cancel.is_set()) {
            try {
                append_message(job.conversation, json::Object{{"role", "assistant"},
                                                              {"text", std::string(FAILED_ANSWER) + error.what()},
                                                              {"error", true}});
                store.save("conversation", job.conversation);
            } catch (const std::exception&) {
                // The store went away with close; the event below still tells the page.
            }
        }
        emit("error", json::Object{{"message", error.what()}});
    }
    // Runs on every path: success, cancel and failure. Clearing the busy flag is what lets the
    // next chat call pass its check.
    research_status.set("");
    chat_busy.store(false);
    changed();
}

}  // namespace tavrel::workspace
