#pragma once

// The release channel as the updater meets it: an HTTPS server on loopback (signed by
// the tests' own certificate authority) with the announcement at /feed and the
// installer at /installer, plus a plain HTTP server for redirects that leave HTTPS.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "base/event.h"
#include "support/test_ca.h"
#include "updates/manifest.h"
#include "updates/signature.h"

namespace tavrel::updates::testing {

class ReleaseServer {
public:
    explicit ReleaseServer(const tavrel::testing::TestCertificates& certificates)
        : tls_(certificates.cert_file.c_str(), certificates.key_file.c_str()) {
        feed_gate.set();
        installer_gate.set();
        routes(tls_);
        routes(plain_);
        tls_.Get("/to-http", [this](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("http://127.0.0.1:" + std::to_string(plain_port_) + "/feed");
        });
        tls_.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/feed"); });
        tls_port_ = tls_.bind_to_any_port("127.0.0.1");
        plain_port_ = plain_.bind_to_any_port("127.0.0.1");
        tls_thread_ = std::thread([this] { tls_.listen_after_bind(); });
        plain_thread_ = std::thread([this] { plain_.listen_after_bind(); });
        while (!tls_.is_running() || !plain_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ReleaseServer() {
        feed_gate.set();
        installer_gate.set();
        tls_.stop();
        plain_.stop();
        tls_thread_.join();
        plain_thread_.join();
    }

    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(tls_port_) + path; }

    void set_feed(std::string text) {
        std::lock_guard lock(mutex_);
        feed_ = std::move(text);
    }
    // What /installer sends; `extra` bytes more than that after a pause on
    // installer_gate when `hold_after` is true.
    void set_installer(std::string bytes, std::string extra = "", bool hold_after = false) {
        std::lock_guard lock(mutex_);
        installer_ = std::move(bytes);
        extra_ = std::move(extra);
        hold_after_ = hold_after;
    }

    // Signs `release` with `key` and serves the announcement.
    void announce(const json::Object& release, const std::string& private_key) {
        set_feed(json::write(sign_release(release, private_key)));
    }

    std::atomic<int> feed_hits{0};
    std::atomic<std::size_t> installer_bytes_sent{0};
    std::atomic<bool> installer_holding{false};  // a held /installer is waiting on its gate
    Event feed_gate;                             // /feed answers once this is set
    Event installer_gate;                        // a held /installer goes on once this is set

private:
    void routes(httplib::Server& server) {
        server.Get("/feed", [this](const httplib::Request&, httplib::Response& r) {
            ++feed_hits;
            feed_gate.wait_for(30);
            std::lock_guard lock(mutex_);
            r.set_content(feed_, "application/json");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
        server.Get("/installer", [this](const httplib::Request&, httplib::Response& r) {
            std::string body, extra;
            bool hold = false;
            {
                std::lock_guard lock(mutex_);
                body = installer_;
                extra = extra_;
                hold = hold_after_;
            }
            installer_bytes_sent = 0;
            r.set_chunked_content_provider(
                "application/octet-stream",
                [this, body, extra, hold, done = false](std::size_t, httplib::DataSink& sink) mutable {
                    if (!done) {
                        done = true;
                        for (std::size_t at = 0; at < body.size(); at += 65536) {
                            const std::size_t n = std::min<std::size_t>(65536, body.size() - at);
                            if (!sink.write(body.data() + at, n)) return false;
                            installer_bytes_sent += n;
                        }
                        if (!extra.empty() && !sink.write(extra.data(), extra.size())) return false;
                        installer_bytes_sent += extra.size();
                        if (hold) {
                            installer_holding = true;
                            installer_gate.wait_for(30);
                            installer_holding = false;
                        }
                    }
                    sink.done();
                    return true;
                });
        });
    }

    httplib::SSLServer tls_;
    httplib::Server plain_;
    int tls_port_ = 0;
    int plain_port_ = 0;
    std::thread tls_thread_, plain_thread_;
    std::mutex mutex_;
    std::string feed_ = "{}";
    std::string installer_;
    std::string extra_;
    bool hold_after_ = false;
};

}  // namespace tavrel::updates::testing
