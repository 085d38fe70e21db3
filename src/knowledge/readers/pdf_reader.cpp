/*
 * Extracts a PDF's text with Poppler and makes one passage per page, labelled "page N". Files that
 * Poppler cannot load, locked or encrypted files, and files with too many pages are refused before
 * any page is read. A page whose text is empty after trimming becomes a warning instead, including
 * a page Poppler fails to create.
 */
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <string>

#include "base/refusal.h"
#include "base/text.h"
#include "knowledge/readers/readers.h"

namespace tavrel::knowledge {
namespace {

constexpr int MAX_PAGES = 1000;

// Poppler reports every oddity of a damaged file on standard error; the reader's own
// refusal says what the user needs to know.
void quiet(const std::string&, void*) {}

}  // namespace

Extraction read_pdf(std::string_view bytes) {
    // The static initializer installs the silent handler once for the process, before the first
    // document is loaded.
    static const bool silenced = [] {
        poppler::set_debug_error_function(quiet, nullptr);
        return true;
    }();
    (void)silenced;
    // Poppler takes the length as an int, so larger inputs are refused before the cast.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw Refusal("Limite : 25 Mo par fichier.");
    const std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc) throw Refusal("PDF illisible : le fichier est endommagé ou n’est pas un PDF.");
    if (doc->is_locked() || doc->is_encrypted())
        throw Refusal("PDF protégé : fournissez une copie lisible sans mot de passe.");
    const int pages = doc->pages();
    if (pages > MAX_PAGES) throw Refusal("PDF limité à 1 000 pages.");
    Extraction out;
    for (int i = 0; i < pages; ++i) {
        // create_page may return null; such a page keeps empty content and gets the warning below.
        const std::unique_ptr<poppler::page> page(doc->create_page(i));
        std::string content;
        if (page) {
            const poppler::byte_array utf8 =
                page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
            content = text::valid(std::string_view(utf8.data(), utf8.size()));
        }
        const std::string number = std::to_string(i + 1);
        if (text::trim(content).empty())
            out.warnings.push_back("Page " + number + " sans texte extractible (OCR non disponible).");
        else
            out.add("page " + number, content);
    }
    return out;
}

}  // namespace tavrel::knowledge
