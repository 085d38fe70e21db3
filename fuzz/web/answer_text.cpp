// The text steps of research on arbitrary messages and pages: the trigger, the
// query, excerpts, the heating rule and answer cleaning never crash, keep their
// bounds and give valid UTF-8. The input is split in two at the first NUL byte:
// a question and a page (or an answer).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "web/research.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string question = input.substr(0, cut);
    const std::string page = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    using namespace tavrel;
    web::should_research(question, size % 2);
    const std::string query = web::query_for(question);
    if (text::length(query) > 250 || !text::is_valid(query)) std::abort();
    const std::string e = web::excerpt(page, question);
    if (text::length(e) > 1700 || !text::is_valid(e)) std::abort();
    web::ResearchResult result;
    result.sources = {{"https://www.stelpro.com/fr-ca/soutien/faq", "t", e, "r"}, {"https://a.test/", "a", page, "r"}};
    web::heating_answer(question, result);
    const std::string cleaned = web::clean_answer(page, result.sources);
    if (!text::is_valid(cleaned)) std::abort();
    if (text::length(web::context(result)) > 4500) std::abort();
    return 0;
}
