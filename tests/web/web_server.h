#pragma once

// A real HTTPS server on a free loopback port standing in for the public web: one
// certificate, made by a test authority, covers every host name the tests use, and
// a reader whose resolver sends those names to 127.0.0.1 and whose address policy
// also allows loopback. Everything else in the reader is the production path.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "web/page_reader.h"

namespace tavrel::web::testing {

inline const std::vector<std::string>& served_hosts() {
    static const std::vector<std::string> hosts = {
        "www.google.com", "www.bing.com", "search.brave.com", "lite.duckduckgo.com", "www.stelpro.com",
        "site.test",      "other.test",   "www.canada.ca",    "private.test",        "mixed.test",
    };
    return hosts;
}

// The authority and certificate, made once per test program (key generation is slow).
inline const tavrel::testing::TestCertificates& certificates() {
    static tavrel::testing::TempDir folder;
    static const tavrel::testing::TestCertificates files = [] {
        std::string names;
        for (const auto& h : served_hosts()) names += (names.empty() ? "DNS:" : ",DNS:") + h;
        return tavrel::testing::make_test_certificates(folder.path(), names);
    }();
    return files;
}

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class WebServer {
public:
    WebServer() : server_(certificates().cert_file.c_str(), certificates().key_file.c_str()) {
        auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request.get_header_value("Host") + request.path);
                auto found = routes_.find(request.get_header_value("Host") + request.path);
                if (found != routes_.end()) handler = found->second;
            }
            if (handler) {
                handler(request, response);
            } else {
                response.status = 404;
                response.set_content("absent", "text/plain");
            }
        };
        server_.Get(".*", dispatch);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~WebServer() {
        server_.stop();
        thread_.join();
    }

    // `host_path` is "www.google.com/search": the Host header and the path, without query.
    void route(const std::string& host_path, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[host_path] = std::move(handler);
    }
    void page(const std::string& host_path, std::string body, std::string type = "text/html; charset=utf-8") {
        route(host_path, [body = std::move(body), type = std::move(type)](
                             const httplib::Request&, httplib::Response& r) { r.set_content(body, type.c_str()); });
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Names the certificate covers go to the server; "private.test" resolves to a
    // private address and "mixed.test" to a public and a private one.
    ReaderOptions options(double timeout = 2.0) {
        ReaderOptions o;
        o.policy = [](const std::string& a) { return is_public_address(a) || is_loopback_address(a); };
        o.resolver = [this](const std::string& host, int port) -> std::vector<std::string> {
            std::lock_guard lock(mutex_);
            ++resolutions_;
            if (port != 443) throw http::Error(http::Error::Kind::Resolve, "unexpected port");
            if (parse_ipv4(host) || parse_ipv6(host)) return {host};
            if (host == "private.test") return {"10.1.2.3"};
            if (host == "mixed.test") return {"93.184.216.34", "192.168.1.20"};
            for (const auto& h : served_hosts())
                if (h == host) return {"127.0.0.1"};
            throw http::Error(http::Error::Kind::Resolve, "cannot resolve " + host);
        };
        o.connect_port = port_;
        o.ca_file = certificates().ca_file;
        o.timeout = timeout;
        return o;
    }
    int resolutions() const {
        std::lock_guard lock(mutex_);
        return resolutions_;
    }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<std::string> requests_;
    int resolutions_ = 0;
};

}  // namespace tavrel::web::testing
