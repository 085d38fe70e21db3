#pragma once

// One reader per accepted format. Each takes the file's bytes and gives its passages
// (and, for workbooks, its inventory lines), or refuses with a French sentence.

#include <string_view>

#include "knowledge/extraction.h"

namespace tavrel::knowledge {

Extraction read_xlsx(std::string_view bytes);
Extraction read_docx(std::string_view bytes);
Extraction read_pdf(std::string_view bytes);
Extraction read_csv(std::string_view bytes);
Extraction read_lines(std::string_view bytes);  // .md and .txt

}  // namespace tavrel::knowledge
