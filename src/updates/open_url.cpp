/*
 * Fetches HTTPS resources for the update channel and follows redirects itself. Each pass builds a
 * fresh request for the current address and stops the transfer after the headers unless the status
 * is 2xx. On a 3xx with a Location, it checks the new address with https and tries again. read_url
 * wraps open_url with a sink that collects the body up to a limit. The CA file is state shared
 * behind a mutex.
 */
#include "updates/open_url.h"

#include <mutex>
#include <stdexcept>

#include "base/http.h"
#include "base/refusal.h"
#include "updates/version.h"

namespace tavrel::updates {

namespace {

std::mutex authority_lock;
// A function-local static, built on first use; every read and write of it goes through
// authority_lock.
std::string& test_authority() {
    static std::string file;
    return file;
}

// Returns a copy taken under the lock, so each request keeps its own string even if the tests
// change the file later.
std::string authority() {
    std::lock_guard lock(authority_lock);
    return test_authority();
}

}  // namespace

namespace testing {
// Declared only under tests/ (tests/updates/test_authority.h): the certificate
// authority of the tests' HTTPS servers on loopback. No header of the program declares
// it, so the program itself trusts nothing but the system's store.
void trust_test_authority(const std::string& ca_file) {
    std::lock_guard lock(authority_lock);
    test_authority() = ca_file;
}
}  // namespace testing

void open_url(const std::string& url, const std::function<bool(std::string_view)>& sink, const Event* cancel) {
    std::string address = https(url);
    for (int redirects = 0;; ++redirects) {
        http::Request request;
        request.url = address;
        request.protocols = "https";
        request.connect_timeout = URL_TIMEOUT_SECONDS;
        request.read_timeout = URL_TIMEOUT_SECONDS;
        // Empty unless the tests set a CA file, in which case every request of this process uses
        // it.
        request.ca_file = authority();
        request.cancel = cancel;

        long status = 0;
        std::string location;
        const auto on_headers = [&](const http::Response& response) {
            status = response.status;
            location = response.location;
            // Returning false stops the body. That abort is how a non-2xx status reaches the
            // redirect and status checks below.
            return status >= 200 && status < 300;  // a redirect's or an error's body is not wanted
        };
        try {
            http::fetch(request, on_headers, [&](std::string_view piece) { return sink(piece); });
            return;
        } catch (const http::Error& e) {
            // Rethrown are errors of any other kind, failures before any header arrived (status
            // still 0), and aborts on a 2xx answer, which the sink caused. Only the abort made by
            // on_headers falls through.
            if (e.kind() != http::Error::Kind::Aborted || status == 0 || (status >= 200 && status < 300)) throw;
        }
        if (status >= 300 && status < 400 && !location.empty()) {
            // `redirects` counts the hops already followed. With MAX_REDIRECTS at 10, ten
            // Locations are followed and the eleventh fails.
            if (redirects == MAX_REDIRECTS) throw std::runtime_error("Trop de redirections.");
            address = https(location);
            continue;
        }
        // A 3xx without a Location and every 4xx or 5xx end here; for example, a 404 gives
        // "Réponse HTTP 404.".
        throw std::runtime_error("Réponse HTTP " + std::to_string(status) + ".");
    }
}

std::string read_url(const std::string& url, std::size_t max_bytes, const Event* cancel) {
    std::string body;
    bool too_large = false;
    try {
        open_url(
            url,
            [&](std::string_view piece) {
                // Checked before appending, so `body` never exceeds max_bytes. Example: with a
                // limit of 65536 and 65000 bytes held, a 1000-byte piece stops the transfer.
                if (body.size() + piece.size() > max_bytes) {
                    too_large = true;
                    return false;
                }
                body.append(piece);
                return true;
            },
            cancel);
    } catch (const http::Error&) {
        // The Aborted error from the sink stopping is swallowed only when the size limit caused
        // it; it then becomes the Refusal below.
        if (!too_large) throw;
    }
    if (too_large) throw Refusal("Annonce trop volumineuse.");
    return body;
}

}  // namespace tavrel::updates
