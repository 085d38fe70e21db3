/*
 * Serves a scripted imitation of a local model server's HTTP API over httplib, so clients can be
 * tested against fixed answers, delays, errors and redirects. The script is a JSON object that can
 * be replaced at any time through set_script or POST /fake/script, and handlers read it as a copy
 * taken under the mutex. Every API request is recorded and can be read through requests() or GET
 * /fake/requests. Model names come from the script's "models" plus the pulled ones, which
 * add_model appends to an optional store file that set_model_store reads back. Streamed answers
 * are built up front as lines in a Stream and handed out one per call of a chunked content
 * provider, with pauses that stop() cuts short.
 */
#include "fakes/fake_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/crypto.h"

namespace tavrel::fakes {

namespace {

// Go's encoding/json writes no spaces; neither do we, so that clients see the
// server's own shape.
constexpr json::Style WIRE{",", ":", false};
// Every chat and generate line carries this one fixed timestamp, so answers repeat exactly.
constexpr const char* CREATED_AT = "2026-12-15T08:00:00.123456789Z";

// Newline-ended, so each object is one line of the newline-delimited stream.
std::string line_of(const json::Object& object) {
    return json::write(object, WIRE) + "\n";
}

// The error body carries a single "error" field holding the message.
void error_answer(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(json::write(json::Object{{"error", message}}, WIRE), "application/json; charset=utf-8");
}

// Parses the request body as Ollama does before anything else: a body that is not a
// JSON object is a 400.
bool read_body(const httplib::Request& request, httplib::Response& response, json::Object& body) {
    try {
        // Boost's own parser, not base's: base keeps a thread_local parser, and the
        // MinGW runtime crashes destroying it when a server thread exits.
        json::Value value = boost::json::parse(request.body);
        // A body that parses but is not an object, such as [1], gets the same 400 as one that does
        // not parse.
        if (value.is_object()) {
            body = std::move(value.as_object());
            return true;
        }
    } catch (const std::exception&) {
    }
    error_answer(response, 400, "invalid character in request body");
    return false;
}

bool stream_requested(const json::Object& body) {
    // Streaming is the default: only an explicit false in "stream" turns it off.
    return json::boolean(body, "stream", true);
}

// The final line's counters; each is left out when zero, as the server does.
void add_metrics(json::Object& line, const json::Object& script_metrics, std::int64_t eval_count) {
    // Starts from the defaults, then each key of the script's metrics replaces or adds its value,
    // then integer values equal to zero are dropped. With no pieces sent, eval_count is 0, so the
    // line has no eval_count. A script value of 0 for load_duration likewise removes that key.
    json::Object metrics{{"total_duration", 1500000000}, {"load_duration", 20000000},
                         {"prompt_eval_count", 42},      {"prompt_eval_duration", 300000000},
                         {"eval_count", eval_count},     {"eval_duration", 1000000000}};
    for (const auto& [key, value] : script_metrics) metrics[key] = value;
    for (const auto& [key, value] : metrics) {
        if (auto number = json::as_integer(value); number && *number == 0) continue;
        line[key] = value;
    }
}

// A streamed answer: lines sent one per call of the provider, with pauses.
struct Stream {
    // Whole newline-ended lines, built before the response starts.
    std::vector<std::string> lines;
    // Pause before the first call. pause_ms comes before every later call, including the calls
    // after the last line.
    int first_pause_ms = 0;
    int pause_ms = 0;
    // Bytes of 'a' sent after the lines, with no newline. The count is then reset to 0.
    std::size_t huge_line = 0;
    // Index of the next line to send.
    std::size_t next = 0;
};

}  // namespace

FakeEngine::FakeEngine(json::Object script) : script_(std::move(script)) {
    // Routes are registered before any listen or serve.
    routes();
}

FakeEngine::~FakeEngine() {
    stop();
}

int FakeEngine::listen(const std::string& host, int port) {
    if (port == 0) {
        // Port 0 takes any free port. A failed bind leaves port_ at zero or below and throws.
        port_ = server_.bind_to_any_port(host);
    } else {
        port_ = server_.bind_to_port(host, port) ? port : -1;
    }
    if (port_ <= 0) throw std::runtime_error("fake engine: cannot listen on " + host);
    // The accept loop runs on thread_, which stop joins.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the accept loop runs would be lost and the loop never end.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

// Blocks the calling thread in the accept loop until stop is called from elsewhere. No thread_ is
// started, so stop has nothing to join.
void FakeEngine::serve(const std::string& host, int port) {
    if (!server_.bind_to_port(host, port)) throw std::runtime_error("fake engine: cannot listen on " + host);
    port_ = port;
    server_.listen_after_bind();
}

void FakeEngine::stop() {
    // stopping_ is set first, so pauses in streams and in generate end at once and their responses
    // are cut off.
    stopping_.set();
    server_.stop();
    // A second call, such as the destructor's after an explicit stop, finds thread_ no longer
    // joinable.
    if (thread_.joinable()) thread_.join();
}

void FakeEngine::set_script(json::Object script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

json::Object FakeEngine::script() const {
    std::lock_guard lock(mutex_);
    return script_;
}

std::vector<json::Object> FakeEngine::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeEngine::set_model_store(std::string path) {
    std::lock_guard lock(mutex_);
    model_store_ = std::move(path);
    // Names already in the store file are read back, one per non-empty line, so pulled models
    // carry over to a new engine using the same file.
    std::ifstream in(model_store_);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) pulled_.push_back(line);
}

void FakeEngine::record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    // The body is kept as its raw text.
    requests_.push_back(json::Object{{"method", request.method}, {"path", request.path}, {"body", request.body}});
}

bool FakeEngine::pause(int milliseconds) const {
    if (milliseconds <= 0) return !stopping_.is_set();
    return !stopping_.wait_for(milliseconds / 1000.0);
}

std::vector<std::string> FakeEngine::models() const {
    // script() takes mutex_ itself, so the copy is made before the lock below is held.
    const json::Object current = script();
    std::vector<std::string> names;
    // Script entries that are not strings are skipped.
    if (const json::Array* listed = json::array(current, "models"))
        for (const auto& name : *listed)
            if (name.is_string()) names.emplace_back(name.as_string());
    std::lock_guard lock(mutex_);
    // Pulled names follow the script's names, and each name is added only once.
    for (const auto& name : pulled_)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return names;
}

void FakeEngine::add_model(const std::string& name) {
    std::lock_guard lock(mutex_);
    // A name that was already pulled is neither added again nor written to the store again.
    if (std::find(pulled_.begin(), pulled_.end(), name) != pulled_.end()) return;
    pulled_.push_back(name);
    if (!model_store_.empty()) std::ofstream(model_store_, std::ios::app) << name << "\n";
}

void FakeEngine::routes() {
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const json::Object current = script();
        // With "redirect_all" set, every request on any path is recorded and answered with a 307
        // to that target before any route runs.
        if (auto target = json::text(current, "redirect_all"); !target.empty()) {
            record(request);
            response.set_redirect(target, 307);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The body is read only once routing is done: requests are recorded in handlers.
    auto recorded = [this](httplib::Server::Handler handler) {
        // Records the request before the handler runs, so even requests the handler refuses show
        // up in requests(). The /fake routes are not wrapped and stay out of the list.
        return [this, handler](const httplib::Request& request, httplib::Response& response) {
            record(request);
            handler(request, response);
        };
    };

    // Each call of the provider sends one piece after its pause. Returning false, as when stop
    // cuts a pause short, ends the response.
    auto send_stream = [this](httplib::Response& response, std::shared_ptr<Stream> stream) {
        response.set_chunked_content_provider(
            "application/x-ndjson", [this, stream](std::size_t, httplib::DataSink& sink) {
                // The first call waits first_pause_ms, and each later call waits pause_ms.
                if (stream->next == 0 && !pause(stream->first_pause_ms)) return false;
                if (stream->next > 0 && !pause(stream->pause_ms)) return false;
                if (stream->next < stream->lines.size()) {
                    const std::string& line = stream->lines[stream->next++];
                    return sink.write(line.data(), line.size());
                }
                if (stream->huge_line > 0) {
                    const std::string block(64 * 1024, 'a');
                    // The huge_line bytes go out in a single call as 64 KiB blocks, the last one
                    // cut to what remains: 100000 bytes are sent as 65536 and then 34464.
                    for (std::size_t sent = 0; sent < stream->huge_line; sent += block.size())
                        if (!sink.write(block.data(), std::min(block.size(), stream->huge_line - sent))) return false;
                    stream->huge_line = 0;
                    return true;
                }
                // Once the lines and the extra bytes are sent, the next call ends the chunked
                // body.
                sink.done();
                return true;
            });
    };

    server_.Get("/api/version", recorded([this](const httplib::Request&, httplib::Response& response) {
                    // The version is the script's "version", or a default when it is absent.
                    response.set_content(
                        json::write(json::Object{{"version", json::text(script(), "version", "0.34.0")}}, WIRE),
                        "application/json; charset=utf-8");
                }));

    server_.Get("/api/tags", recorded([this](const httplib::Request&, httplib::Response& response) {
                    json::Array list;
                    for (const auto& name : models()) {
                        // Every listed model gets the same fixed details. Its digest is the
                        // SHA-256 of its name, so it stays the same across calls and differs
                        // between names.
                        list.push_back(json::Object{
                            {"name", name},
                            {"model", name},
                            {"modified_at", "2026-12-01T10:00:00.000000000+01:00"},
                            {"size", 1359297536},
                            {"digest", crypto::sha256_hex(name)},
                            {"details", json::Object{{"parent_model", ""},
                                                     {"format", "gguf"},
                                                     {"family", "qwen3"},
                                                     {"families", json::Array{"qwen3"}},
                                                     {"parameter_size", "2.0B"},
                                                     {"quantization_level", "Q4_K_M"}}},
                        });
                    }
                    response.set_content(json::write(json::Object{{"models", std::move(list)}}, WIRE),
                                         "application/json; charset=utf-8");
                }));

    server_.Post(
        "/api/pull", recorded([this, send_stream](const httplib::Request& request, httplib::Response& response) {
            json::Object body;
            if (!read_body(request, response, body)) return;
            const json::Object current = script();
            // The server still takes the older field "name", which some clients send.
            std::string model = json::text(body, "model");
            if (model.empty()) model = json::text(body, "name");
            // A model can be pulled when it is already listed or pulled, or when it is named in
            // the script's "pullable".
            std::vector<std::string> known = models();
            if (const json::Array* pullable = json::array(current, "pullable"))
                for (const auto& name : *pullable)
                    if (name.is_string()) known.emplace_back(name.as_string());
            auto stream = std::make_shared<Stream>();
            // pull_delay_ms spaces the lines, and the first line goes out without a pause.
            stream->pause_ms = static_cast<int>(json::integer(current, "pull_delay_ms"));
            if (std::find(known.begin(), known.end(), model) == known.end()) {
                // An unknown model gets a single error line, either in the stream or as the whole
                // body.
                stream->lines.push_back(line_of({{"error", "pull model manifest: file does not exist"}}));
            } else {
                stream->lines.push_back(line_of({{"status", "pulling manifest"}}));
                const std::int64_t layers = json::integer(current, "pull_layers", 2);
                const std::int64_t total = json::integer(current, "pull_total", 1107 * 1048576LL);
                for (std::int64_t layer = 0; layer < layers; ++layer) {
                    const std::string digest = crypto::sha256_hex(model + std::to_string(layer));
                    // Each layer gives three lines: the total with no completed field, then half
                    // completed, then all completed. With the default 2 layers, the stream has 1 +
                    // 6 + 3 + 1 = 11 lines.
                    for (std::int64_t done : {std::int64_t{0}, total / 2, total}) {
                        json::Object line{{"status", "pulling " + digest.substr(0, 12)},
                                          {"digest", "sha256:" + digest},
                                          {"total", total}};
                        if (done > 0) line["completed"] = done;
                        stream->lines.push_back(line_of(line));
                    }
                }
                for (const char* status : {"verifying sha256 digest", "writing manifest", "removing unused layers"})
                    stream->lines.push_back(line_of({{"status", status}}));
                stream->lines.push_back(line_of({{"status", "success"}}));
                // The model is listed as soon as the request is handled, before any line is sent.
                add_model(model);
            }
            if (!stream_requested(body)) {
                // Without streaming, the body is only the last line: "success" or the error.
                response.set_content(stream->lines.back(), "application/json; charset=utf-8");
                return;
            }
            send_stream(response, stream);
        }));

    server_.Post(
        "/api/chat", recorded([this, send_stream](const httplib::Request& request, httplib::Response& response) {
            json::Object body;
            if (!read_body(request, response, body)) return;
            const json::Object current = script();
            // Taken from this request's own copy of the script, so a later set_script does not
            // change it.
            const json::Object chat = json::object(current, "chat") ? *json::object(current, "chat") : json::Object{};
            // The chat redirect applies to this route only, and only after the body has parsed.
            if (auto target = json::text(chat, "redirect"); !target.empty()) {
                response.set_redirect(target, 307);
                return;
            }
            const std::string model = json::text(body, "model");
            if (model.empty()) return error_answer(response, 400, "model is required");
            const auto known = models();
            if (std::find(known.begin(), known.end(), model) == known.end())
                return error_answer(response, 404, "model '" + model + "' not found");
            // A non-zero "status" answers with that HTTP status and the script's error text, or
            // "server error" by default.
            if (const auto status = json::integer(chat, "status"); status != 0)
                return error_answer(response, static_cast<int>(status), json::text(chat, "error", "server error"));

            auto stream = std::make_shared<Stream>();
            stream->first_pause_ms = static_cast<int>(json::integer(chat, "silent_ms"));
            stream->pause_ms = static_cast<int>(json::integer(chat, "delay_ms"));
            stream->huge_line = static_cast<std::size_t>(json::integer(chat, "huge_line"));
            std::string whole;
            std::int64_t count = 0;
            if (const json::Array* raw = json::array(chat, "raw")) {
                // raw lines are sent exactly as given, with no newline added, in place of pieces
                // and the final line.
                for (const auto& line : *raw) stream->lines.emplace_back(line.as_string());
            } else {
                const json::Array default_pieces{"Bonjour", ", je suis là."};
                const json::Array* pieces = json::array(chat, "pieces");
                if (!pieces) pieces = &default_pieces;
                // The default of -1 never equals count, so all pieces are sent. error_after 1 with
                // the default pieces sends "Bonjour" and then the error line instead of a final
                // one.
                const std::int64_t error_after = json::integer(chat, "error_after", -1);
                for (const auto& piece : *pieces) {
                    if (count == error_after) break;
                    stream->lines.push_back(
                        line_of({{"model", model},
                                 {"created_at", CREATED_AT},
                                 {"message", json::Object{{"role", "assistant"}, {"content", piece}}},
                                 {"done", false}}));
                    whole += piece.as_string();
                    ++count;
                }
                if (error_after >= 0) {
                    stream->lines.push_back(line_of({{"error", "an error was encountered while running the model"}}));
                } else if (!json::boolean(chat, "truncate")) {
                    json::Object last{{"model", model},
                                      {"created_at", CREATED_AT},
                                      {"message", json::Object{{"role", "assistant"}, {"content", ""}}},
                                      {"done", true},
                                      {"done_reason", json::text(chat, "done_reason", "stop")}};
                    const json::Object* metrics = json::object(chat, "metrics");
                    // eval_count is the number of pieces sent, and the script's metrics override
                    // the defaults.
                    add_metrics(last, metrics ? *metrics : json::Object{}, count);
                    stream->lines.push_back(line_of(last));
                }
            }
            // Without streaming, the answer joins the pieces into one message and uses only the
            // default metrics. With raw lines, its content is empty and it has no eval_count.
            if (!stream_requested(body)) {
                json::Object answer{{"model", model},
                                    {"created_at", CREATED_AT},
                                    {"message", json::Object{{"role", "assistant"}, {"content", whole}}},
                                    {"done", true},
                                    {"done_reason", json::text(chat, "done_reason", "stop")}};
                add_metrics(answer, {}, count);
                response.set_content(json::write(answer, WIRE), "application/json; charset=utf-8");
                return;
            }
            send_stream(response, stream);
        }));

    server_.Post(
        "/api/generate", recorded([this, send_stream](const httplib::Request& request, httplib::Response& response) {
            json::Object body;
            if (!read_body(request, response, body)) return;
            const json::Object current = script();
            const json::Object generate =
                json::object(current, "generate") ? *json::object(current, "generate") : json::Object{};
            const std::string model = json::text(body, "model");
            if (model.empty()) return error_answer(response, 400, "model is required");
            const auto known = models();
            if (std::find(known.begin(), known.end(), model) == known.end())
                return error_answer(response, 404, "model '" + model + "' not found");
            if (const auto status = json::integer(generate, "status"); status != 0)
                return error_answer(response, static_cast<int>(status), json::text(generate, "error", "server error"));
            // A stop during the delay returns with nothing set on the response.
            if (!pause(static_cast<int>(json::integer(generate, "delay_ms")))) return;
            const std::string prompt = json::text(body, "prompt");
            json::Object last{{"model", model}, {"created_at", CREATED_AT}, {"response", ""}, {"done", true}};
            if (prompt.empty()) {
                // An empty prompt only loads the model.
                last["done_reason"] = "load";
                // The load answer has done_reason "load" and no metrics.
                response.set_content(json::write(last, WIRE), "application/json; charset=utf-8");
                return;
            }
            // The answer's text comes from the script's "response", or "keywords" by default.
            const std::string text = json::text(generate, "response", "keywords");
            last["done_reason"] = "stop";
            // eval_count is fixed at 3 for generated text.
            add_metrics(last, {}, 3);
            if (!stream_requested(body)) {
                last["response"] = text;
                response.set_content(json::write(last, WIRE), "application/json; charset=utf-8");
                return;
            }
            auto stream = std::make_shared<Stream>();
            // Streamed as two lines: one with the whole text, then the done line with an empty
            // response and the metrics.
            stream->lines.push_back(
                line_of({{"model", model}, {"created_at", CREATED_AT}, {"response", text}, {"done", false}}));
            stream->lines.push_back(line_of(last));
            send_stream(response, stream);
        }));

    // Test control: the script, the requests seen, and the server's environment.
    server_.Post("/fake/script", [this](const httplib::Request& request, httplib::Response& response) {
        json::Object body;
        if (!read_body(request, response, body)) return;
        // The body replaces the whole script; nothing is merged.
        set_script(std::move(body));
        response.set_content("{}", "application/json");
    });
    server_.Get("/fake/requests", [this](const httplib::Request&, httplib::Response& response) {
        json::Array list;
        // Requests to the /fake routes do not appear in this list.
        for (auto& request : requests()) list.push_back(std::move(request));
        response.set_content(json::write(list, WIRE), "application/json");
    });
    server_.Get("/fake/environment", [](const httplib::Request&, httplib::Response& response) {
        json::Object seen;
        for (const char* name :
             {"OLLAMA_HOST", "OLLAMA_NO_CLOUD", "OLLAMA_MODELS", "OLLAMA_CONTEXT_LENGTH", "OLLAMA_NUM_PARALLEL",
              "OLLAMA_KEEP_ALIVE", "OLLAMA_FLASH_ATTENTION", "OLLAMA_KV_CACHE_TYPE", "TAVREL_PROBE"}) {
            // Only variables set in the server's process appear; unset ones are left out of the
            // object.
            if (const char* value = std::getenv(name)) seen[name] = value;
        }
        response.set_content(json::write(seen, WIRE), "application/json");
    });
}

}  // namespace tavrel::fakes
