#include "ai/local_engine.h"

#include <cstdlib>
#include <exception>

#include "base/clock.h"
#include "base/json.h"
#include "base/process.h"
#include "base/refusal.h"

namespace tavrel::ai {

namespace {

constexpr const char* NOT_LOCAL = "Adresse non locale refusée.";
constexpr const char* REDIRECT_REFUSED = "Redirection refusée : Tavrel communique uniquement avec son moteur local.";
constexpr const char* NO_ANSWER = "Le moteur local ne répond pas. Réessayez dans un instant.";
constexpr const char* LINE_TOO_LONG = "Le moteur local a envoyé une ligne trop longue.";

// An environment variable as UTF-8 (on Windows the narrow getenv gives the ANSI
// code page, which cannot hold every folder name).
std::optional<std::filesystem::path> env_path(const char* name) {
#ifdef _WIN32
    // The variable name is widened one byte per character, which keeps plain ASCII names
    // unchanged.
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide.c_str());
    // An unset or empty variable counts as absent, so the caller moves on to its next choice.
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
#else
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
#endif
}

// The opened request, performed when read: the whole exchange, headers included,
// happens on the reader's thread, so a line reader can stop it between lines.
class LocalResponse final : public Response {
public:
    // Nothing is sent here; the request runs on the first read.
    explicit LocalResponse(http::Request request) : request_(std::move(request)) {}

    std::string read_all() override {
        // With no reader, the body is collected whole into the response.
        http::Response response = perform({});
        return std::move(response.body);
    }

    void read_lines(const std::function<bool(std::string_view)>& line) override {
        http::LineSplitter splitter;
        bool stopped = false;
        perform([&](std::string_view piece) {
            // Once `line` asks to stop, false is returned, which stops the transfer.
            if (!splitter.feed(piece, line)) stopped = true;
            return !stopped;
        });
        // After the transfer ends, text after the last newline is delivered as a final line,
        // unless the reader had stopped.
        if (!stopped && !splitter.rest().empty()) line(splitter.rest());
    }

private:
    http::Response perform(const std::function<bool(std::string_view)>& reader) {
        // Exceptions must not cross libcurl's C frames: the callbacks keep the first
        // one and stop the transfer, and it is thrown again here.
        std::exception_ptr failure;
        bool stopped_by_reader = false;
        // Checking the status as soon as headers arrive refuses a redirect or error status before
        // any body reaches the reader.
        auto check_headers = [&](const http::Response& response) {
            try {
                check_status(response.status);
                return true;
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        };
        http::Sink sink;
        if (reader) {
            // A reader that returns false is flagged, so the abort it causes is not treated as a
            // failure. A reader that throws has its exception kept for rethrowing.
            sink = [&](std::string_view piece) {
                try {
                    if (reader(piece)) return true;
                    stopped_by_reader = true;
                } catch (...) {
                    failure = std::current_exception();
                }
                return false;
            };
        }
        try {
            http::Response response = http::fetch(request_, check_headers, sink);
            // The final answer's status is checked again after the transfer.
            check_status(response.status);
            return response;
        } catch (const http::Error& error) {
            if (failure) std::rethrow_exception(failure);
            // A stop asked for by the line reader shows up as Aborted and ends the read quietly
            // with an empty response.
            if (stopped_by_reader && error.kind() == http::Error::Kind::Aborted) return {};
            // Cancellation and refusals keep their own text. TooLarge becomes the line-too-long
            // sentence, and every other transport failure becomes the no-answer sentence.
            switch (error.kind()) {
                case http::Error::Kind::Cancelled:
                case http::Error::Kind::Refused: throw;
                case http::Error::Kind::TooLarge: throw http::Error(error.kind(), LINE_TOO_LONG);
                default: throw http::Error(error.kind(), NO_ANSWER);
            }
        }
    }

    // Example: 200 and 204 pass, 302 is refused as a redirect, and 404 or 500 become StatusError.
    static void check_status(long status) {
        if (status >= 300 && status < 400) throw EngineError(REDIRECT_REFUSED);
        if (status >= 400) throw StatusError(status);
    }

    http::Request request_;
};

std::string get_text(const std::string& path, double timeout) {
    return local_open(endpoint() + path, timeout)->read_all();
}

// The liveness probe: any JSON answer from /api/version. A redirect is not a sign of
// life and is not followed: it fails with its own sentence.
bool answers() {
    // Example: a 404 gives StatusError and so false; unparsable text or a transport failure also
    // gives false; a 302 gives a plain EngineError, which is thrown on.
    try {
        json::parse(get_text("/api/version", 1.0));
        return true;
    } catch (const EngineError& error) {
        if (dynamic_cast<const StatusError*>(&error)) return false;
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// Negative counts are clamped to 0: -5 gives "0", and 3 145 728 gives "3".
std::string whole_mebibytes(std::int64_t bytes) {
    return std::to_string(std::max<std::int64_t>(bytes, 0) / 1048576);
}

}  // namespace

bool allowed_model(std::string_view model) {
    for (auto allowed : ALLOWED_MODELS)
        if (model == allowed) return true;
    return false;
}

int engine_port() {
    // Example: "11500" gives 11500, while "80x", "", "0" and "70000" all fall back to ENGINE_PORT.
    if (const char* setting = std::getenv("TAVREL_ENGINE_PORT")) {
        char* end = nullptr;
        const long port = std::strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && port > 0 && port < 65536) return static_cast<int>(port);
    }
    return ENGINE_PORT;
}

std::string endpoint() {
    return "http://127.0.0.1:" + std::to_string(engine_port());
}

StatusError::StatusError(long status)
    : EngineError("Erreur du moteur local (" + std::to_string(status) + ")."), status_(status) {}

std::unique_ptr<Response> local_open(http::Request request, double timeout) {
    const std::string base = endpoint() + "/";
    if (request.url.compare(0, base.size(), base) != 0) throw Refusal(NOT_LOCAL);
    // The transport is pinned to the http scheme, with no connect-to override and no CA file.
    // total_timeout is reset, leaving `timeout` on the connection and each read.
    request.protocols = "http";
    request.connect_to.clear();
    request.ca_file.clear();
    request.connect_timeout = timeout;
    request.read_timeout = timeout;
    request.total_timeout = 0;
    // curl parses the address again; whatever it makes of it, the socket may only
    // go to the loopback address the endpoint names.
    request.allow_address = [](const std::string& address) { return address == "127.0.0.1"; };
    return std::make_unique<LocalResponse>(std::move(request));
}

std::unique_ptr<Response> local_open(const std::string& url, double timeout) {
    http::Request request;
    request.url = url;
    return local_open(std::move(request), timeout);
}

std::filesystem::path root_path() {
    // The environment is read on every call, in this order of precedence.
    if (auto dir = env_path("TAVREL_ENGINE_DIR")) return *dir;
    if (auto local = env_path("LOCALAPPDATA")) return *local / "Tavrel" / "runtime";
#ifndef _WIN32
    if (auto home = env_path("HOME")) return *home / ".local" / "share" / "Tavrel" / "runtime";
#endif
    // The last fallback is relative, so it depends on the current working directory.
    return std::filesystem::path("Tavrel") / "runtime";
}

std::filesystem::path program_path(const std::filesystem::path& root) {
#ifdef _WIN32
    return root / "engine" / "ollama.exe";
#else
    return root / "engine" / "ollama";
#endif
}

bool installed() {
    std::error_code error;
    // The error-code overload makes an unreadable location count as not installed rather than
    // throwing.
    return std::filesystem::is_regular_file(program_path(root_path()), error);
}

bool model_ready(std::string_view model) {
    try {
        const json::Value answer = json::parse(get_text("/api/tags", 2.0));
        // Anything but an object holding a "models" array counts as not ready.
        const json::Array* models = answer.is_object() ? json::array(answer.as_object(), "models") : nullptr;
        if (!models) return false;
        for (const auto& entry : *models) {
            if (!entry.is_object()) continue;
            const json::Value* name = entry.as_object().if_contains("name");
            if (name && name->is_string() && name->as_string() == model) return true;
        }
        return false;
    } catch (const StatusError&) {
        return false;
    } catch (const EngineError&) {
        // Apart from StatusError, only a refused redirect raises EngineError here.
        throw;  // a refused redirect
    } catch (const std::exception&) {
        return false;
    }
}

void pull_model(const Progress& progress, std::string_view model) {
    // Names outside ALLOWED_MODELS are refused before any request is sent.
    if (!allowed_model(model)) throw Refusal("Modèle non autorisé.");
    http::Request request;
    request.method = "POST";
    request.url = endpoint() + "/api/pull";
    request.headers = {{"Content-Type", "application/json"}};
    // With streaming on, the server sends one JSON object per line as the pull advances.
    request.body = json::write(json::Object{{"model", model}, {"stream", true}});
    const Clock& time = clock();
    bool reported = false;
    double last_report = 0;
    // 180 s bounds the connection and each read, not the whole pull.
    local_open(std::move(request), 180.0)->read_lines([&](std::string_view line) {
        // Blank or whitespace-only lines are skipped before parsing.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
        const json::Value value = json::parse(line);
        if (!value.is_object()) throw EngineError("Le moteur local a envoyé une réponse illisible.");
        const json::Object& status = value.as_object();
        const json::Value* error = status.if_contains("error");
        // A non-empty "error" string ends the pull, carrying the server's own text.
        if (error && error->is_string() && !error->as_string().empty())
            throw EngineError(std::string(error->as_string()));
        const json::Value* text = status.if_contains("status");
        const std::string status_text = text && text->is_string() ? std::string(text->as_string()) : "";
        const double now = time.monotonic();
        // The first line is always reported. After that, a line is reported only when more than 4
        // s have passed since the last report, or when its status is "success".
        if (reported && now - last_report <= 4.0 && status_text != "success") return true;
        std::string report = status_text;
        const json::Value* total = status.if_contains("total");
        const auto total_bytes = total ? json::as_integer(*total) : std::nullopt;
        // When a nonzero total is known, byte counts replace the status text: completed 524 288
        // 000 of 1 048 576 000 gives "Modèle : 500 / 1000 Mo".
        if (total_bytes && *total_bytes != 0) {
            const json::Value* completed = status.if_contains("completed");
            const auto done = completed ? json::as_integer(*completed) : std::nullopt;
            report = "Modèle : " + whole_mebibytes(done.value_or(0)) + " / " + whole_mebibytes(*total_bytes) + " Mo";
        }
        reported = true;
        last_report = now;
        progress(report);
        return true;
    });
}

LocalEngine::LocalEngine() = default;
LocalEngine::~LocalEngine() = default;

// A copy of the handle is taken under lock_, so close() can clear process_ meanwhile without the
// child vanishing during the query.
bool LocalEngine::child_running() {
    std::shared_ptr<process::Child> child;
    {
        std::lock_guard guard(lock_);
        child = process_;
    }
    std::lock_guard guard(child_mutex_);
    return child && child->running();
}

void LocalEngine::start() {
    {
        std::lock_guard guard(lock_);
        // Once close() has run, every start refuses.
        if (closed_.is_set()) throw EngineError("Tavrel est fermé.");
        if (!installed())
            throw EngineError(
                "Le moteur local n’est pas installé. Dans Paramètres, choisissez Installer / réparer l’IA locale.");
        // A server that already answers is adopted and process_ is left untouched, so close() will
        // not end it.
        if (answers()) return;  // a server already listening is adopted as it is

        const std::filesystem::path root = root_path();
        process::Options options;
        options.program = program_path(root);
        options.arguments = {"serve"};
        options.working_directory = root / "engine";
        options.log_file = root / "engine.log";
        // The child gets the current environment plus the overrides below.
        options.environment = process::current_environment();
        auto& environment = *options.environment;
        // The server listens on the same port that endpoint() targets.
        process::set_variable(environment, "OLLAMA_HOST", "127.0.0.1:" + std::to_string(engine_port()));
        process::set_variable(environment, "OLLAMA_NO_CLOUD", "1");
        // The path is made absolute because the child runs with the engine folder as its working
        // directory.
        const auto models = std::filesystem::absolute(root / "models");
        const auto models_text = models.u8string();
        process::set_variable(environment, "OLLAMA_MODELS", std::string(models_text.begin(), models_text.end()));
        process::set_variable(environment, "OLLAMA_CONTEXT_LENGTH", "4096");
        process::set_variable(environment, "OLLAMA_NUM_PARALLEL", "1");
        process::set_variable(environment, "OLLAMA_KEEP_ALIVE", "30m");
        process::set_variable(environment, "OLLAMA_FLASH_ATTENTION", "1");
        process::set_variable(environment, "OLLAMA_KV_CACHE_TYPE", "q8_0");
        std::filesystem::create_directories(models);
        process_ = std::make_shared<process::Child>(process::start(options));
    }
    // Outside the lock, so that close() can take it at once; closed_ wakes the wait.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (closed_.wait_for(0.1)) throw EngineError("Démarrage annulé.");
        if (!child_running()) throw EngineError("Le moteur local n’a pas démarré. Consultez engine.log.");
        if (answers()) return;
    }
    throw EngineError("Le moteur local met trop de temps à démarrer.");
}

void LocalEngine::close() {
    // closed_ is set first, so a start() waiting in its poll wakes and throws at once.
    closed_.set();
    std::shared_ptr<process::Child> child;
    {
        std::lock_guard guard(lock_);
        // The handle is moved out under lock_, so only one close() ends the child; a second one
        // finds nothing.
        child = std::move(process_);
        process_.reset();
    }
    if (!child) return;
    std::lock_guard guard(child_mutex_);
    // The child is ended under child_mutex_, so no child_running() query runs during shutdown.
    if (child->running()) child->end_tree(10.0, 5.0);
}

}  // namespace tavrel::ai
