#pragma once

// Every fixed public address and host list of web research, in one place.

#include <array>
#include <string_view>

namespace tavrel::web {

// The heating manufacturer's public support page that states the heating-power
// guideline (1.25 W per cubic foot).
inline constexpr std::string_view HEATING_SOURCE = "https://www.stelpro.com/fr-ca/soutien/faq";
inline constexpr std::string_view HEATING_TITLE = "Stelpro — calcul de la puissance de chauffage";
inline constexpr std::string_view HEATING_QUERY = "Stelpro chauffage puissance piece watts calcul";

// Search services (paths included).
inline constexpr std::string_view GOOGLE_SEARCH = "https://www.google.com/search";
inline constexpr std::string_view BING_SEARCH = "https://www.bing.com/search";
inline constexpr std::string_view BRAVE_SEARCH = "https://search.brave.com/search";
inline constexpr std::string_view DUCKDUCKGO_LITE = "https://lite.duckduckgo.com/lite/";

// Sites whose word is preferred over others' for the same question.
inline constexpr std::array<std::string_view, 4> AUTHORITATIVE_SUFFIXES = {
    ".gov",      // United States government
    ".edu",      // United States education
    ".gc.ca",    // Canadian federal government
    ".gouv.fr",  // French government
};
inline constexpr std::array<std::string_view, 15> AUTHORITATIVE_DOMAINS = {
    // makers of heating and electrical equipment
    "stelpro.com",
    "ouellet.com",
    "dimplex.com",
    "sinopetech.com",
    "schneider-electric.com",
    // electricity utility
    "hydroquebec.com",
    // Canadian government portals
    "canada.ca",
    "quebec.ca",
    // egg-marketing boards
    "eggs.ca",
    "oeuf.ca",
    "incredibleegg.org",
    // public-health bodies
    "who.int",
    "inspq.qc.ca",
    "santepubliquefrance.fr",
    // space agency
    "esa.int",
};

// Links to these hosts on a result page are the engines' own navigation, caches,
// videos and social posts, never a source.
inline constexpr std::array<std::string_view, 9> EXCLUDED_HOSTS = {
    "google.com",  "google.ca",    "bing.com",      "search.brave.com", "duckduckgo.com", "googleusercontent.com",
    "youtube.com", "facebook.com", "instagram.com",
};

// True when `host` equals `domain` or ends with "." + `domain`.
bool host_within(std::string_view host, std::string_view domain);

}  // namespace tavrel::web
