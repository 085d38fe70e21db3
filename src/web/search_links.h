#pragma once

// Candidate links read from search engines' result pages, and the small pieces of
// URL handling they need (query values, form encoding, the host of an address).

#include <string>
#include <string_view>
#include <vector>

#include "web/html_events.h"

namespace tavrel::web {

struct SearchLink {
    std::string url;
    std::string title;  // the link's text as found, white space included
};

// The result-page link parser of the HTML engines: redirect forms ("/url?q=",
// "uddg=") are unwrapped, only HTTPS links outside the excluded hosts are kept.
class GoogleLinks final : public HtmlHandler {
public:
    void start_tag(const HtmlTag& tag) override;
    void end_tag(const HtmlTag& tag) override;
    void text(std::string_view data) override;
    const std::vector<SearchLink>& links() const { return links_; }
    std::vector<SearchLink> take() { return std::move(links_); }

private:
    std::vector<SearchLink> links_;
    bool open_ = false;
};

// The link a result page's href stands for, or empty when it is not kept.
std::string result_target(std::string_view href);

// GoogleLinks over a whole page, then only links whose trimmed title has more than
// 8 characters.
std::vector<SearchLink> html_result_links(std::string_view html);

// Bing's RSS answer: one link per channel/item, from its link and title texts.
// Throws std::runtime_error when the text is not well-formed XML.
std::vector<SearchLink> rss_result_links(std::string_view xml);

// The host of an absolute URL, lower case, without brackets, user name or port;
// empty when there is none.
std::string url_host(std::string_view url);

// The form-decoded value of the first `key` in the URL's query part; `found` false
// when the key is absent.
std::string query_value(std::string_view url, std::string_view key, bool* found = nullptr);

// application/x-www-form-urlencoded (UTF-8, space as "+").
std::string form_encode(std::string_view text);

}  // namespace tavrel::web
