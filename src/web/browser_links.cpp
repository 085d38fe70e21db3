/*
 * Builds web addresses and hands them to a Launcher: google_search trims and bounds the query,
 * open_source checks an HTTPS address with http::split_url, and any refused input throws Refusal
 * before anything is launched.
 */
#include "web/browser_links.h"

#include "base/http.h"
#include "base/refusal.h"
#include "base/text.h"
#include "web/search_links.h"
#include "web/sites.h"

namespace tavrel::web {

std::string google_search_url(const std::string& query) {
    return std::string(GOOGLE_SEARCH) + "?q=" + form_encode(text::trim(query));
}

bool google_search(const std::string& query, const Launcher& launch) {
    const std::string trimmed = text::trim(query);
    if (trimmed.empty() || text::length(trimmed) > 2000)
        throw Refusal("Indiquez une recherche de 2 000 caractères maximum.");
    return launch(google_search_url(trimmed));
}

bool open_source(const std::string& url, const Launcher& launch) {
    http::UrlParts parts;
    if (!http::split_url(url, parts) || parts.scheme != "https" || parts.host.empty() || parts.has_userinfo)
        throw Refusal("Lien HTTPS invalide.");
    // The address is launched exactly as given, not rebuilt from its split parts.
    return launch(url);
}

}  // namespace tavrel::web
