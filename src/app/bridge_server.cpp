#include "app/bridge_server.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "base/crypto.h"

namespace tavrel::app {

namespace {

const char* const JSON_TYPE = "application/json; charset=utf-8";

bool same_secret(std::string_view given, std::string_view expected) {
    // Compared in time independent of where the texts differ.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
    }
    return difference == 0;
}

void refuse(httplib::Response& response, int status, const std::string& sentence) {
    response.status = status;
    response.set_content(json::write(failure_envelope(sentence)), JSON_TYPE);
}

}  // namespace

json::Object failure_envelope(const std::string& sentence) {
    json::Object envelope;
    envelope["ok"] = false;
    envelope["error"] = sentence;
    return envelope;
}

BridgeServer::BridgeServer(Page page, Invoke invoke, std::string token)
    : page_(std::move(page)),
      invoke_(std::move(invoke)),
      token_(token.empty() ? crypto::hex(crypto::random_bytes(32)) : std::move(token)),
      server_(std::make_unique<httplib::Server>()) {
    auto& server = *server_;
    server.set_default_headers(
        {{"Referrer-Policy", "no-referrer"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    // Bodies larger than MAX_INVOKE_BYTES are turned away by httplib before reaching /invoke.
    server.set_payload_max_length(MAX_INVOKE_BYTES);
    port_ = server.bind_to_any_port("127.0.0.1");
    // bind_to_any_port returns the chosen port, or a non-positive value when binding failed.
    if (port_ <= 0) throw std::runtime_error("Le serveur local de l’interface n’a pas pu démarrer.");
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    const std::string own_origin = origin();

    server.set_pre_routing_handler(
        [this, host, own_origin](const httplib::Request& request, httplib::Response& response) {
            if (request.get_header_value("Host") != host) {
                refuse(response, 403, "Cette adresse n’est pas celle de Tavrel.");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Requests without an Origin header pass; only a present, different Origin is refused.
            if (request.has_header("Origin") && request.get_header_value("Origin") != own_origin) {
                refuse(response, 403, "Cette page n’a pas accès à Tavrel.");
                return httplib::Server::HandlerResponse::Handled;
            }
            const bool page = request.path == "/" && (request.method == "GET" || request.method == "HEAD");
            const bool command = request.path == "/invoke" && request.method == "POST";
            if (!page && !command) {
                // Known paths with the wrong method get 405 and unknown paths get 404. OPTIONS
                // preflights end here as 405.
                if (request.path == "/" || request.path == "/invoke") {
                    refuse(response, 405, "Cette méthode n’est pas acceptée.");
                } else {
                    refuse(response, 404, "Cette adresse n’existe pas.");
                }
                return httplib::Server::HandlerResponse::Handled;
            }
            // Only /invoke needs the token; the page at "/" is served without it.
            if (command && !same_secret(request.get_header_value(TOKEN_HEADER), token_)) {
                refuse(response, 403, "La requête n’est pas autorisée.");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

    server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Security-Policy", page_.content_security_policy());
        response.set_content(page_.html, "text/html; charset=utf-8");
    });

    server.Post("/invoke", [this](const httplib::Request& request, httplib::Response& response) {
        json::Object envelope;
        try {
            json::Value body;
            // The inner try separates a malformed body (400) from a failure inside the command.
            // The outer catch turns the latter into a failure envelope with the handler's normal
            // status.
            try {
                body = json::parse(request.body);
            } catch (const std::exception&) {
                refuse(response, 400, "La requête n’est pas un texte JSON valide.");
                return;
            }
            const json::Object* fields = body.if_object();
            const json::Value* method = fields ? fields->if_contains("method") : nullptr;
            if (!method || !method->is_string()) {
                refuse(response, 400, "La requête doit nommer une commande.");
                return;
            }
            json::Object data;
            // Absent or null data becomes an empty object; any other non-object is refused.
            if (const json::Value* given = fields->if_contains("data"); given && !given->is_null()) {
                if (!given->is_object()) {
                    refuse(response, 400, "Les données de la commande doivent être un objet JSON.");
                    return;
                }
                data = json::detached(given->as_object());
            }
            envelope = invoke_(std::string(method->as_string()), data);
        } catch (const std::exception& failure) {
            envelope = failure_envelope(failure.what());
        }
        response.set_content(json::write(envelope), JSON_TYPE);
    });

    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Set once listen_after_bind returns, whether it ran or failed at once, so stop() cannot
        // wait for ever on a loop that never started.
        listening_done_ = true;
    });
}

BridgeServer::~BridgeServer() {
    stop();
}

std::string BridgeServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string BridgeServer::address() const {
    // The token sits in the fragment, so the page can read it from its own address.
    return origin() + "/#token=" + token_;
}

void BridgeServer::stop() {
    if (!thread_.joinable()) return;
    // A stop issued before the accept loop runs would be lost, and the loop would then
    // run for ever: wait until it runs (or has already given up).
    while (!server_->is_running() && !listening_done_) std::this_thread::yield();
    server_->stop();
    thread_.join();
}

}  // namespace tavrel::app
