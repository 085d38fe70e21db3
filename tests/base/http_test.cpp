/*
 * Tests http::fetch against real httplib servers, one plain and one TLS, each on a free loopback
 * port. The certificates come from a test authority made once per suite. SetUp starts fresh
 * servers for every test, and plain() and secure() build Requests aimed at them. Failures are
 * checked through Error::Kind: size limits, scheme and address policy, TLS trust, connection,
 * timeout, cancellation and callback aborts. The file also covers LineSplitter, split_url and
 * resolve on their own.
 */
#include "base/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/event.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace tavrel::http {
namespace {

using Kind = Error::Kind;

// A real server on a free loopback port, plain or TLS, running on its own thread.
class Served {
public:
    // The port is bound before the thread starts, so port() is known at once. The loop waits until
    // the server is running, so no test connects before it listens.
    explicit Served(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() must come before join(), since listen_after_bind blocks until the server stops.
    ~Served() {
        server_->stop();
        thread_.join();
    }
    httplib::Server& operator*() { return *server_; }
    int port() const { return port_; }

private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
};

// The same routes serve both servers.
void add_routes(httplib::Server& s) {
    s.Get("/hello", [](const httplib::Request&, httplib::Response& r) { r.set_content("bonjour", "text/plain"); });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/hello"); });
    s.Get("/big", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(std::string(100000, 'x'), "application/octet-stream");
    });
    s.Post("/echo", [](const httplib::Request& q, httplib::Response& r) {
        r.set_content(q.body + "|" + q.get_header_value("X-Test"), "text/plain");
    });
    // /slow sends one line, then stays silent for 2.5 s. That is longer than the 0.5 s timeout and
    // the 300 ms cancel used below, and past the 2400 ms bound those tests allow.
    s.Get("/slow", [](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("a\n", 2);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            sink.write("b\n", 2);
            sink.done();
            return true;
        });
    });
    s.Get("/lines", [](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("application/x-ndjson", [](size_t, httplib::DataSink& sink) {
            // Lines deliberately cut across writes.
            for (const char* piece : {"{\"n\":1}\n{\"n\"", ":2}\r\n", "{\"n\":3}\n"}) sink.write(piece, strlen(piece));
            sink.done();
            return true;
        });
    });
}

class HttpTest : public ::testing::Test {
protected:
    // The pointers are static so the files outlive each test. TearDownTestSuite deletes the
    // certificates before the folder that holds them.
    static void SetUpTestSuite() {
        folder_ = new testing::TempDir;
        certificates_ = new testing::TestCertificates(testing::make_test_certificates(folder_->path()));
    }
    static void TearDownTestSuite() {
        delete certificates_;
        delete folder_;
    }

    void SetUp() override {
        auto plain = std::make_unique<httplib::Server>();
        add_routes(*plain);
        plain_ = std::make_unique<Served>(std::move(plain));
        auto tls =
            std::make_unique<httplib::SSLServer>(certificates_->cert_file.c_str(), certificates_->key_file.c_str());
        // If the certificate or key fails to load, the test stops before any request is made.
        ASSERT_TRUE(tls->is_valid());
        add_routes(*tls);
        tls_ = std::make_unique<Served>(std::move(tls));
    }

    Request plain(const std::string& path) const {
        Request r;
        r.url = "http://127.0.0.1:" + std::to_string(plain_->port()) + path;
        // Plain requests accept only http.
        r.protocols = "http";
        return r;
    }
    // The default host is localhost, the name the test certificate is checked against here.
    // Another name fails the TLS check, as shown below.
    Request secure(const std::string& path, const std::string& host = "localhost") const {
        Request r;
        r.url = "https://" + host + ":" + std::to_string(tls_->port()) + path;
        r.ca_file = certificates_->ca_file;
        return r;
    }
    int tls_port() const { return tls_->port(); }

    // Returns the kind of the Error thrown. If fetch succeeds, it records a test failure and
    // returns Other.
    static Kind failure(const Request& request) {
        try {
            fetch(request);
        } catch (const Error& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no failure for " << request.url;
        return Kind::Other;
    }

    static testing::TempDir* folder_;
    static testing::TestCertificates* certificates_;
    std::unique_ptr<Served> plain_, tls_;
};
testing::TempDir* HttpTest::folder_ = nullptr;
testing::TestCertificates* HttpTest::certificates_ = nullptr;

TEST_F(HttpTest, CollectsTheBodyOverHttpAndHttps) {
    for (const Request& request : {plain("/hello"), secure("/hello")}) {
        const Response r = fetch(request);
        EXPECT_EQ(r.status, 200) << request.url;
        EXPECT_EQ(r.body, "bonjour");
        EXPECT_EQ(r.content_type, "text/plain");
        // Header lookup ignores case.
        EXPECT_EQ(r.header("content-TYPE"), "text/plain");
    }
}

TEST_F(HttpTest, PostsTheBodyWithItsHeaders) {
    Request r = plain("/echo");
    r.method = "POST";
    r.body = "{\"a\": 1}";
    r.headers = {{"X-Test", "oui"}, {"Content-Type", "application/json"}};
    EXPECT_EQ(fetch(r).body, "{\"a\": 1}|oui");
}

TEST_F(HttpTest, NeverFollowsARedirectButReportsItsTarget) {
    const Response r = fetch(plain("/moved"));
    EXPECT_EQ(r.status, 302);
    // The relative "/hello" comes back as an absolute URL built from the request's address.
    EXPECT_EQ(r.location, "http://127.0.0.1:" + std::to_string(plain_->port()) + "/hello");
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpTest, RefusesWhatThePolicyRefuses) {
    Request limited = plain("/big");
    // The 100000-byte body exceeds the 1000-byte limit.
    limited.max_bytes = 1000;
    EXPECT_EQ(failure(limited), Kind::TooLarge);

    Request wrong_scheme = plain("/hello");
    wrong_scheme.protocols = "https";
    EXPECT_EQ(failure(wrong_scheme), Kind::Refused);

    Request refused_address = plain("/hello");
    refused_address.allow_address = [](const std::string& a) { return a != "127.0.0.1"; };
    EXPECT_EQ(failure(refused_address), Kind::Refused);

#ifndef _WIN32
    // Without the test authority, the system's store does not know the certificate.
    // (Under Wine, Schannel without a CA file accepts any chain, so this holds only
    // on Linux here; with a CA file both builds check the chain and the name.)
    Request untrusted = secure("/hello");
    untrusted.ca_file.clear();
    EXPECT_EQ(failure(untrusted), Kind::Tls);
#endif

    Request closed = plain("/hello");
    // Nothing listens on port 1, so the connection itself fails.
    closed.url = "http://127.0.0.1:1/";
    EXPECT_EQ(failure(closed), Kind::Connect);
}

TEST_F(HttpTest, ForcedAddressKeepsTheHostNameCheck) {
    // The connection goes to the checked address, the certificate is still checked
    // against the URL's host.
    Request forced = secure("/hello", "localhost");
    // The form is host:port:address:port, pairing the URL's host and port with the address to
    // connect to.
    forced.connect_to = "localhost:" + std::to_string(tls_port()) + ":127.0.0.1:" + std::to_string(tls_port());
    std::vector<std::string> seen;
    forced.allow_address = [&](const std::string& a) {
        seen.push_back(a);
        return true;
    };
    EXPECT_EQ(fetch(forced).body, "bonjour");
    // The policy sees only the forced address, exactly once.
    EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1"});

    Request other_name = secure("/hello", "tavrel.invalid");
    other_name.connect_to = "tavrel.invalid:" + std::to_string(tls_port()) + ":127.0.0.1:" + std::to_string(tls_port());
    // Same server and address, but the certificate does not cover tavrel.invalid.
    EXPECT_EQ(failure(other_name), Kind::Tls);
}

TEST_F(HttpTest, IgnoresProxiesFromTheEnvironment) {
#ifdef _WIN32
    // Both proxies point at port 1, where nothing listens. A fetch that honoured either would fail
    // to connect.
    _putenv_s("http_proxy", "http://127.0.0.1:1");
    _putenv_s("HTTPS_PROXY", "http://127.0.0.1:1");
#else
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
#endif
    // The bodies are captured before the variables are removed and checked only afterwards.
    const std::string plain_body = fetch(plain("/hello")).body;
    const std::string secure_body = fetch(secure("/hello")).body;
#ifdef _WIN32
    _putenv_s("http_proxy", "");
    _putenv_s("HTTPS_PROXY", "");
#else
    unsetenv("http_proxy");
    unsetenv("HTTPS_PROXY");
#endif
    EXPECT_EQ(plain_body, "bonjour");
    EXPECT_EQ(secure_body, "bonjour");
}

TEST_F(HttpTest, StreamsLinesAndStopsWhenTheReaderSaysSo) {
    std::vector<std::string> lines;
    LineSplitter splitter;
    bool checked = false;
    // The header callback records the status and type and returns true to go on. Each body piece
    // goes to the splitter, whose result decides whether reading continues.
    fetch(
        plain("/lines"),
        [&](const Response& r) {
            checked = r.status == 200 && r.content_type == "application/x-ndjson";
            return true;
        },
        [&](std::string_view piece) {
            return splitter.feed(piece, [&](std::string_view line) {
                lines.emplace_back(line);
                return true;
            });
        });
    EXPECT_TRUE(checked);
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));

    EXPECT_THROW(
        {
            try {
                // A body callback returning false ends the fetch with Aborted. The rethrow lets
                // EXPECT_THROW see the Error.
                fetch(plain("/lines"), {}, [](std::string_view) { return false; });
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), Kind::Aborted);
                throw;
            }
        },
        Error);
    Request refused = plain("/hello");
    // A header callback returning false also ends the fetch with an Error.
    EXPECT_THROW(fetch(refused, [](const Response&) { return false; }), Error);
}

TEST_F(HttpTest, ReadTimeOutAndCancellationEndASilentAnswer) {
    Request slow = plain("/slow");
    slow.read_timeout = 0.5;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(slow), Kind::Timeout);
    // Ending well under 2.5 s shows fetch did not wait for /slow's second line.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2400));

    Event cancel;
    Request cancelled = plain("/slow");
    // fetch watches this Event, which the thread below sets after 300 ms.
    cancelled.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.set();
    });
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(cancelled), Kind::Cancelled);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2400));
}

TEST(LineSplitter, CutsLinesWhereverThePiecesEnd) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        std::string rest;
    };
    // "\r" and "\n" arriving in different pieces still end one line "ab", and an unterminated "c"
    // stays in rest(). Two bare newlines give two empty lines.
    const Case cases[] = {
        {{"a\nb\n"}, {"a", "b"}, ""},
        {{"a", "b\r", "\nc"}, {"ab"}, "c"},
        {{"\n\n"}, {"", ""}, ""},
        {{"x"}, {}, "x"},
    };
    for (const auto& c : cases) {
        LineSplitter s;
        std::vector<std::string> lines;
        for (const auto& p : c.pieces)
            s.feed(p, [&](std::string_view l) {
                lines.emplace_back(l);
                return true;
            });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(s.rest(), c.rest);
    }
    // With a limit of 4, "abc" is buffered, and "de\n" would complete the 5-character line
    // "abcde", so the second feed throws.
    LineSplitter small(4);
    EXPECT_THROW(small.feed("abc", [](std::string_view) { return true; }) &&
                     small.feed("de\n", [](std::string_view) { return true; }),
                 Error);
    LineSplitter small2(4);
    // A single piece holding a 6-character line also exceeds the limit of 4.
    EXPECT_THROW(small2.feed("abcdef\n", [](std::string_view) { return true; }), Error);
}

TEST(SplitUrl, ReadsHostPortAndTargetAsCurlWould) {
    struct Case {
        std::string url;
        bool ok;
        std::string scheme, host;
        int port;
        std::string target;
        bool userinfo;
    };
    // The host is lowercased and IPv6 brackets are removed. Default and explicit ports are kept,
    // an empty path becomes "/", and user:pw@ is flagged. Other schemes and non-URLs are rejected.
    const Case cases[] = {
        {"https://Example.COM/a?b=1", true, "https", "example.com", 443, "/a?b=1", false},
        {"http://127.0.0.1:8080", true, "http", "127.0.0.1", 8080, "/", false},
        {"https://[::1]:9/x", true, "https", "::1", 9, "/x", false},
        {"https://user:pw@host/", true, "https", "host", 443, "/", true},
        {"ftp://host/", false, "", "", 0, "", false},
        {"not a url", false, "", "", 0, "", false},
    };
    for (const auto& c : cases) {
        UrlParts parts;
        // ASSERT stops at the first wrong accept or reject, before the parts are compared.
        ASSERT_EQ(split_url(c.url, parts), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.target, c.target) << c.url;
        EXPECT_EQ(parts.has_userinfo, c.userinfo) << c.url;
    }
}

TEST(Resolve, GivesNumericAddresses) {
    const auto addresses = resolve("127.0.0.1", 80);
    EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});
    // .invalid is a reserved top-level domain that never resolves.
    EXPECT_THROW(resolve("tavrel.invalid", 80), Error);
}

}  // namespace
}  // namespace tavrel::http
