#pragma once

// Web research for a chat message: whether to search at all, a query without
// personal details, discovery over four engines in a fixed order, up to four pages
// read in parallel, the passage of each most related to the question, and the
// answer cleaned of every link that was not read. Nothing read is ever followed as
// an instruction: page text only reaches the model as marked, excerpted data.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/page_reader.h"
#include "web/search_links.h"

namespace tavrel {
class Event;
}

namespace tavrel::web {

struct WebSource {
    std::string url;      // final address after redirects
    std::string title;    // the candidate's title
    std::string excerpt;  // at most 1700 characters
    std::string read_at;
};

struct ResearchResult {
    std::vector<WebSource> sources;  // at most 3, best first
    std::string engine;
    std::vector<std::string> notes;
    std::string query;
};

struct Discovery {
    std::string engine;
    std::vector<SearchLink> links;
    std::vector<std::string> notes;
};

// Given a query, an English keyword line or an empty text (the assistant's search
// rewrite); it may throw, which research ignores.
using QueryRewriter = std::function<std::string(const std::string& query)>;
// Progress texts; a callback that throws aborts the research.
using StatusCallback = std::function<void(const std::string& text)>;

// Lower case, "œ" → "oe", "æ" → "ae", canonical decomposition without combining marks.
std::string web_fold(std::string_view text);

bool should_research(std::string_view text, bool with_documents);
std::string query_for(std::string_view text);
bool heating(std::string_view text);
bool authoritative(std::string_view url);
std::vector<SearchLink> filter_results(const std::vector<SearchLink>& results, std::string_view query);

Discovery discover(const std::string& query, const PageReader& reader);

ResearchResult research(const std::string& question, const Event* cancel, const StatusCallback& status,
                        const QueryRewriter& query_rewriter, const PageReader& reader);

std::string excerpt(std::string_view text, std::string_view question, std::size_t limit = 1700);
std::string context(const ResearchResult& result);
std::optional<std::string> heating_answer(std::string_view question, const ResearchResult& result);
std::string clean_answer(std::string_view answer, const std::vector<WebSource>& sources);

}  // namespace tavrel::web
