// One reader per target, chosen when it is built (TAVREL_FUZZ_xlsx, …). The text
// target reads the bytes both as CSV and as lines.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/refusal.h"
#include "knowledge/readers/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using namespace tavrel::knowledge;
    try {
#if defined(TAVREL_FUZZ_xlsx)
        read_xlsx(bytes);
#elif defined(TAVREL_FUZZ_docx)
        read_docx(bytes);
#elif defined(TAVREL_FUZZ_pdf)
        read_pdf(bytes);
#else
        read_csv(bytes);
        read_lines(bytes);
#endif
    } catch (const tavrel::Refusal&) {
    }
    return 0;
}
