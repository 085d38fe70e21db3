#pragma once

// The assistant client: one chat turn made into a request to the local server
// (system text with the chat context, then as much history as a character budget
// allows), the streamed answer read back with its timing counters, English search
// keywords for web research, and the warm-up that loads the model.

#include <string>
#include <string_view>

#include "ai/local_engine.h"
#include "base/event.h"
#include "base/json.h"

namespace tavrel::ai {

// The body of POST /api/chat (`stream` false) for a chat context (a domain record
// extended with document, learned, web, account and system contexts) and the
// conversation's messages, oldest first. Refuses a model outside ALLOWED_MODELS.
json::Object response_payload(std::string_view model, const json::Object& domain, const json::Array& messages);

struct Answer {
    std::string text;
    // eval_count, eval_duration, prompt_eval_duration, load_duration from the final
    // line; empty when the answer ended without one.
    json::Object metrics;
};

class AssistantClient {
public:
    // Only `model` of the settings is read (FAST_MODEL when absent).
    explicit AssistantClient(json::Object settings, Transport transport = default_transport());

    // Streams the answer, giving each piece to `on_chunk` as it arrives. `cancel`,
    // set from another thread, ends the answer quietly with what was gathered.
    Answer stream(const json::Object& domain, const json::Array& messages,
                  const std::function<void(const std::string& piece)>& on_chunk, const Event* cancel = nullptr);
    // A line of English keywords, or empty when the model's output is unusable.
    std::string rewrite_search(std::string_view query);
    // Loads the model in the server; gives the server's parsed reply.
    json::Value warmup();

    static Transport default_transport();

private:
    std::string model() const;
    http::Request post(const std::string& path, const json::Object& body) const;

    json::Object settings_;
    Transport transport_;
};

}  // namespace tavrel::ai
