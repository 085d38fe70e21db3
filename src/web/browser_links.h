#pragma once

// Links handed to the user's default browser. Tavrel fetches nothing here.

#include <functional>
#include <string>

namespace tavrel::web {

// Opens the URL in the default browser; true when a browser was launched.
using Launcher = std::function<bool(const std::string& url)>;

// xdg-open on Linux, ShellExecuteW on Windows.
Launcher default_browser();

// Opens Google's web search for the trimmed query. Refuses an empty query or one
// over 2000 characters.
bool google_search(const std::string& query, const Launcher& launch = default_browser());

// Opens an HTTPS address as it stands (any port). Refuses other schemes, a missing
// host and credentials.
bool open_source(const std::string& url, const Launcher& launch = default_browser());

// The address google_search opens.
std::string google_search_url(const std::string& query);

}  // namespace tavrel::web
