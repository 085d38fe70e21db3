// The result-page link parsers: every link kept must be an HTTPS address with a host
// outside the excluded ones (HTML); the RSS reader may refuse, never crash.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/text.h"
#include "web/search_links.h"
#include "web/sites.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page = tavrel::text::valid(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& link : tavrel::web::html_result_links(page)) {
        const std::string host = tavrel::web::url_host(link.url);
        if (!link.url.starts_with("https://") || host.empty()) std::abort();
        for (auto excluded : tavrel::web::EXCLUDED_HOSTS)
            if (tavrel::web::host_within(host, excluded)) std::abort();
        if (!tavrel::text::is_valid(link.url) || !tavrel::text::is_valid(link.title)) std::abort();
    }
    try {
        tavrel::web::rss_result_links(page);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
