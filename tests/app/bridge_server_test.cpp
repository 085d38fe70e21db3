/*
 * Exercises the bridge server over real HTTP on loopback, with an httplib client posting to a
 * BridgeServer whose command handler records each method and its data rewritten as JSON text, then
 * answers an envelope naming the method. The tests check four things: a well-formed /invoke
 * reaches the handler; a thrown exception comes back as an error envelope; a table of
 * unauthenticated, misaddressed or malformed requests is refused with a set status and error text
 * while the handler is never called; and the size limit, page headers, launch address and stopping
 * behave as expected.
 */
#include "app/bridge_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

namespace tavrel::app {
namespace {

// A server whose commands are recorded and answered with an envelope naming them.
class BridgeServerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so mutex_ and calls_ exist before server_ can call
    // the handler, and client_ comes after server_ so that port() is already known.
    BridgeServerTest()
        : server_(hashed_page("<title>Tavrel</title><script>ok()</script>"),
                  [this](const std::string& method, const json::Object& data) {
                      // The handler may run on a server thread, so every write to the log takes
                      // the lock that call_count also takes.
                      std::lock_guard lock(mutex_);
                      // Data is kept as written JSON text so tests can compare it as a string, for
                      // example {"a": "é"} in the first test.
                      calls_.emplace_back(method, json::write(data));
                      // Only the method "explode" throws; the failure test expects its message
                      // back inside an ok:false envelope.
                      if (method == "explode") throw std::runtime_error("Le moteur a échoué.");
                      json::Object envelope;
                      envelope["ok"] = true;
                      envelope["data"] = method;
                      return envelope;
                  }),
          client_("127.0.0.1", server_.port()) {}

    // Headers carrying the genuine token of this launch; the refusal cases build their own headers
    // instead.
    httplib::Headers good_headers() const { return {{TOKEN_HEADER, server_.token()}}; }

    // Parses the reply body as a JSON object; when there was no reply it records a failure and
    // returns an empty object instead of dereferencing result.
    json::Object envelope_of(const httplib::Result& result) const {
        EXPECT_TRUE(result);
        if (!result) return {};
        return json::detached(json::parse(result->body).as_object());
    }

    // Read under the handler's lock, since the refusal and size tests rely on it to prove that no
    // command ran.
    std::size_t call_count() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
    BridgeServer server_;
    httplib::Client client_;
};

TEST_F(BridgeServerTest, GoodCallReachesTheCommandAndAnswersItsEnvelope) {
    auto result =
        client_.Post("/invoke", good_headers(), R"({"method": "snapshot", "data": {"a": "é"}})", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // The body is exactly the handler's envelope as the server writes it, spacing included.
    EXPECT_EQ(result->body, R"({"ok": true, "data": "snapshot"})");
    ASSERT_EQ(calls_.size(), 1u);
    // Non-ASCII text in the data reaches the handler unchanged.
    EXPECT_EQ(calls_[0], (std::pair<std::string, std::string>{"snapshot", R"({"a": "é"})"}));

    // Absent or null data counts as an empty record; the own origin is accepted.
    httplib::Headers with_origin = good_headers();
    // An Origin equal to the server's own origin is let through, unlike the foreign and "null"
    // origins in the refusal table.
    with_origin.emplace("Origin", server_.origin());
    result = client_.Post("/invoke", with_origin, R"({"method": "sync", "data": null})", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    result = client_.Post("/invoke", good_headers(), R"({"method": "sync"})", "application/json");
    ASSERT_TRUE(result);
    ASSERT_EQ(calls_.size(), 3u);
    // Both null data and missing data reach the handler as an empty object.
    EXPECT_EQ(calls_[1].second, "{}");
    EXPECT_EQ(calls_[2].second, "{}");
}

TEST_F(BridgeServerTest, FailureOfTheCommandBecomesAnEnvelope) {
    auto result = client_.Post("/invoke", good_headers(), R"({"method": "explode"})", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // The exception's message is carried verbatim under error, and the status stays 200 rather
    // than an error code.
    EXPECT_EQ(result->body, R"({"ok": false, "error": "Le moteur a échoué."})");
}

// One refused request: how it is sent, which headers it carries, and the status and error text
// expected back.
struct Refused {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    // Header changes: token given or not, Host and Origin replaced when non-null.
    bool token;
    // Used only when token is set: null sends the real token, and any other value, even an empty
    // one, is sent in its place.
    const char* wrong_token;
    const char* host;
    const char* origin;
    int status;
    const char* error;
};

class BridgeServerRefusals : public BridgeServerTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(BridgeServerRefusals, RefusesAndRunsNothing) {
    const auto& c = GetParam();
    httplib::Headers headers;
    // With token false no token header is sent at all, which is what the missing_token case relies
    // on.
    if (c.token) headers.emplace(TOKEN_HEADER, c.wrong_token ? c.wrong_token : server_.token());
    if (c.host) headers.emplace("Host", c.host);
    if (c.origin) headers.emplace("Origin", c.origin);
    // Starts as a failed result, so a method string matching no branch below fails the ASSERT
    // instead of passing silently.
    httplib::Result result{nullptr, httplib::Error::Unknown};
    const std::string method = c.method;
    if (method == "POST") {
        result = client_.Post(c.path, headers, c.body, "application/json");
    } else if (method == "GET") {
        result = client_.Get(c.path, headers);
    } else if (method == "OPTIONS") {
        // Preflight headers as a browser sends them for a cross-origin POST carrying the token
        // header; the server still answers 405 and grants no cross-origin access.
        headers.emplace("Access-Control-Request-Method", "POST");
        headers.emplace("Access-Control-Request-Headers", "x-tavrel-token");
        result = client_.Options(c.path, headers);
    } else if (method == "PUT") {
        result = client_.Put(c.path, headers, c.body, "application/json");
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // Every refusal, whatever its reason, carries no Access-Control-Allow-Origin and keeps the
    // no-referrer policy.
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer");
    // Each refusal also comes with an error envelope whose text names the reason.
    EXPECT_EQ(json::text(envelope_of(result), "error"), c.error);
    EXPECT_EQ(call_count(), 0u);
}

// A valid body, so each case that uses it is refused only for the one thing it changes.
const char* const GOOD = R"({"method": "snapshot", "data": {}})";

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeServerRefusals,
    ::testing::Values(Refused{"missing_token", "POST", "/invoke", GOOD, false, nullptr, nullptr, nullptr, 403,
                              "La requête n’est pas autorisée."},
                      Refused{"wrong_token", "POST", "/invoke", GOOD, true, "0000", nullptr, nullptr, 403,
                              "La requête n’est pas autorisée."},
                      Refused{"empty_token", "POST", "/invoke", GOOD, true, "", nullptr, nullptr, 403,
                              "La requête n’est pas autorisée."},
                      Refused{"rebound_host", "POST", "/invoke", GOOD, true, nullptr, "evil.example:80", nullptr, 403,
                              "Cette adresse n’est pas celle de Tavrel."},
                      Refused{"localhost_name", "POST", "/invoke", GOOD, true, nullptr, "localhost", nullptr, 403,
                              "Cette adresse n’est pas celle de Tavrel."},
                      Refused{"page_with_rebound_host", "GET", "/", "", false, nullptr, "evil.example", nullptr, 403,
                              "Cette adresse n’est pas celle de Tavrel."},
                      Refused{"foreign_origin", "POST", "/invoke", GOOD, true, nullptr, nullptr, "http://evil.example",
                              403, "Cette page n’a pas accès à Tavrel."},
                      Refused{"null_origin", "POST", "/invoke", GOOD, true, nullptr, nullptr, "null", 403,
                              "Cette page n’a pas accès à Tavrel."},
                      Refused{"preflight", "OPTIONS", "/invoke", "", true, nullptr, nullptr, nullptr, 405,
                              "Cette méthode n’est pas acceptée."},
                      Refused{"get_invoke", "GET", "/invoke", "", true, nullptr, nullptr, nullptr, 405,
                              "Cette méthode n’est pas acceptée."},
                      Refused{"put_page", "PUT", "/", GOOD, true, nullptr, nullptr, nullptr, 405,
                              "Cette méthode n’est pas acceptée."},
                      Refused{"other_path", "GET", "/app.js", "", true, nullptr, nullptr, nullptr, 404,
                              "Cette adresse n’existe pas."},
                      Refused{"invoke_subpath", "POST", "/invoke/x", GOOD, true, nullptr, nullptr, nullptr, 404,
                              "Cette adresse n’existe pas."},
                      Refused{"not_json", "POST", "/invoke", "snapshot", true, nullptr, nullptr, nullptr, 400,
                              "La requête n’est pas un texte JSON valide."},
                      Refused{"no_method", "POST", "/invoke", R"({"data": {}})", true, nullptr, nullptr, nullptr, 400,
                              "La requête doit nommer une commande."},
                      Refused{"array_body", "POST", "/invoke", R"(["snapshot"])", true, nullptr, nullptr, nullptr, 400,
                              "La requête doit nommer une commande."},
                      Refused{"data_not_object", "POST", "/invoke", R"({"method": "login", "data": [1]})", true,
                              nullptr, nullptr, nullptr, 400,
                              "Les données de la commande doivent être un objet JSON."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeServerTest, OversizedBodyIsRefusedUnread) {
    std::string body = R"({"method": "snapshot", "data": {"x": ")";
    // The filler alone is MAX_INVOKE_BYTES long, so the JSON wrapper pushes the whole body over
    // the limit.
    body.append(MAX_INVOKE_BYTES, 'a');
    body += "\"}}";
    const auto result = client_.Post("/invoke", good_headers(), body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 413);
    EXPECT_EQ(call_count(), 0u);
}

TEST_F(BridgeServerTest, PageIsServedWithItsPolicy) {
    const auto result = client_.Get("/");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "<title>Tavrel</title><script>ok()</script>");
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The policy equals that of a page holding only the same script, so the title and other markup
    // do not change it.
    EXPECT_EQ(result->get_header_value("Content-Security-Policy"),
              hashed_page("<script>ok()</script>").content_security_policy());
    EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
}

TEST_F(BridgeServerTest, AddressCarriesTheTokenInItsFragment) {
    // The token rides in the fragment after #, which browsers keep out of the requests they send,
    // and it is 64 characters long.
    EXPECT_EQ(server_.address(), "http://127.0.0.1:" + std::to_string(server_.port()) + "/#token=" + server_.token());
    EXPECT_EQ(server_.token().size(), 64u);
    // Each launch has its own token.
    BridgeServer other(hashed_page(""), [](const std::string&, const json::Object&) { return json::Object{}; });
    EXPECT_NE(other.token(), server_.token());
    EXPECT_NE(other.port(), server_.port());
}

TEST_F(BridgeServerTest, StopEndsServing) {
    server_.stop();
    // A second stop must be harmless, and afterwards a request gets no reply at all.
    server_.stop();
    EXPECT_FALSE(client_.Get("/"));
}

}  // namespace
}  // namespace tavrel::app
