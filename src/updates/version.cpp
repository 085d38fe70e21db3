/*
 * Parses and orders three-part versions, and accepts only https update addresses. version removes
 * leading zeros so that operator<=> can compare each part by length and then by text; https checks
 * the raw text before and after http::split_url.
 */
#include "updates/version.h"

#include <algorithm>
#include <cctype>

#include "base/http.h"
#include "base/refusal.h"

namespace tavrel::updates {

// Example: 0.9.0 against 0.11.0 compares "9" with "11"; the length 1 is less than 2, so the result
// is older. Zero is stored as "", so it is shorter than any nonzero part.
std::strong_ordering Version::operator<=>(const Version& other) const {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const std::string& a = parts_[i];
        const std::string& b = other.parts_[i];
        if (a.size() != b.size()) return a.size() <=> b.size();
        if (const int c = a.compare(b); c != 0) return c <=> 0;
    }
    return std::strong_ordering::equal;
}

Version version(std::string_view value) {
    std::array<std::string, 3> parts;
    std::size_t part = 0;
    bool digits = false;
    for (const char c : value) {
        if (c == '.') {
            if (!digits || ++part == parts.size()) throw Refusal("Version invalide.");
            digits = false;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            // Leading zeros are skipped: "007" stores "7" and "0" stores "".
            if (!(c == '0' && parts[part].empty())) parts[part].push_back(c);
        } else {
            throw Refusal("Version invalide.");
        }
    }
    if (!digits || part != parts.size() - 1) throw Refusal("Version invalide.");
    return Version(std::move(parts));
}

std::string https(const std::string& url) {
    // curl reads "https:///host/path" as naming a host; the text itself must, too.
    constexpr std::string_view PREFIX = "https://";
    const bool names_host =
        url.size() > PREFIX.size() &&
        std::equal(PREFIX.begin(), PREFIX.end(), url.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }) &&
        std::string_view("/?#@:").find(url[PREFIX.size()]) == std::string_view::npos;
    http::UrlParts parts;
    if (!names_host || !http::split_url(url, parts) || parts.scheme != "https" || parts.host.empty() ||
        parts.has_userinfo)
        throw Refusal("Adresse de mise à jour invalide.");
    return url;
}

}  // namespace tavrel::updates
