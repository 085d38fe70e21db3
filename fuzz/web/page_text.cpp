// HTML (or plain text) to the reader's text: must never crash, and its result must
// be valid UTF-8 within the character limit, whatever the bytes.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "web/page_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string text = tavrel::web::page_text(size % 2 ? "text/html" : "text/plain", body);
    if (!tavrel::text::is_valid(text) || tavrel::text::length(text) > tavrel::web::MAX_PAGE_TEXT) std::abort();
    return 0;
}
