#pragma once

#include <string>
#include <string_view>

namespace tavrel::knowledge {

// Text files as UTF-8 (a leading byte-order mark skipped), else as Windows-1252;
// bytes that are neither (the five that Windows-1252 leaves undefined) are refused.
std::string decode_text(std::string_view bytes);

}  // namespace tavrel::knowledge
