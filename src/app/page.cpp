/*
 * Turns the interface files into one served page and the Content-Security-Policy that goes with
 * it. load_page reads the three files, assembles them, adds the icon as a data: link inside the
 * head, and only then hands the final text to hashed_page, so the hashes describe exactly the
 * bytes the window receives. inline_hashes walks the HTML with a case-folding search for each
 * opening tag and hashes the body of every inline element. content_security_policy lists those
 * hashes as the only allowed scripts and styles.
 */
#include "app/page.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/crypto.h"
#include "base/json.h"

namespace tavrel::app {

namespace {

// Every match moves `from` past the placeholder, so `from` stays 0 only when nothing matched, and
// the text is then left as it is without being copied.
void replace_all(std::string& text, std::string_view placeholder, std::string_view replacement) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
        out.append(text, from, at - from);
        out.append(replacement);
    }
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

std::string read_text(const std::filesystem::path& path) {
    // Binary mode keeps the bytes exactly as stored, which matters because the inline contents are
    // hashed byte for byte.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Le fichier d’interface " + path.string() + " est introuvable.");
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text is folded, so `needle` must already be lowercase: "<script" finds "<SCRIPT" and
// "<Script".
std::size_t find_folded(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() && lower(text[at + i]) == needle[i]) ++i;
        if (i == needle.size()) return at;
    }
    return std::string_view::npos;
}

std::string csp_hash(std::string_view content) {
    // A CSP hash source is the base64 of the raw digest, so each pair of hex digits is turned back
    // into a byte ("e3" becomes 0xE3) before encoding.
    const std::string hex = crypto::sha256_hex(content);
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return "'sha256-" + crypto::base64_encode(raw) + "'";
}

// The contents of the inline elements named `tag` (script or style), as the browser
// hashes them: everything between the end of the opening tag and the closing tag.
// Scripts with a src attribute are loaded, not inline, and the policy refuses them.
std::vector<std::string> inline_hashes(std::string_view html, std::string_view tag) {
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag);
    std::vector<std::string> hashes;
    for (std::size_t at = 0; (at = find_folded(html, open, at)) != std::string_view::npos;) {
        const std::size_t after = at + open.size();
        // An opening tag at the very end of the text has no element after it.
        if (after >= html.size()) break;
        const char next = html[after];
        // Only a name ended by '>', whitespace or '/' counts, so "<styles" or "<scripted" is
        // skipped and the search resumes right after the name.
        if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '/') {
            at = after;
            continue;
        }
        const std::size_t tag_end = html.find('>', after);
        if (tag_end == std::string_view::npos) break;
        const std::size_t end = find_folded(html, close, tag_end + 1);
        if (end == std::string_view::npos) break;
        const std::string_view content = html.substr(tag_end + 1, end - tag_end - 1);
        // "src" is searched anywhere in the opening tag's attributes, in any letter case.
        const bool loaded = find_folded(html.substr(after, tag_end - after), "src", 0) != std::string_view::npos;
        if (!loaded) {
            const std::string hash = csp_hash(content);
            // Elements with identical contents give one source only.
            if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(hash);
        }
        at = end + close.size();
    }
    return hashes;
}

std::string joined(const std::vector<std::string>& sources) {
    // An empty list is written as 'none' so the directive stays valid and allows no inline element
    // at all.
    if (sources.empty()) return "'none'";
    std::string out;
    for (const auto& source : sources) {
        if (!out.empty()) out += ' ';
        out += source;
    }
    return out;
}

}  // namespace

std::string assemble_page(std::string_view index, std::string_view style, std::string_view script,
                          std::string_view start_page) {
    std::string page(index);
    replace_all(page, STYLE_PLACEHOLDER, style);
    replace_all(page, SCRIPT_PLACEHOLDER, script);
    replace_all(page, START_PAGE_PLACEHOLDER, json::write(json::Value(start_page)));
    return page;
}

std::string Page::content_security_policy() const {
    // img-src allows data: so the icon inlined by load_page can load.
    return "default-src 'none'; script-src " + joined(script_hashes) + "; style-src " + joined(style_hashes) +
           "; img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

Page hashed_page(std::string html) {
    Page page;
    page.html = std::move(html);
    page.script_hashes = inline_hashes(page.html, "script");
    page.style_hashes = inline_hashes(page.html, "style");
    return page;
}

Page load_page(const std::filesystem::path& ui_folder, std::string_view start_page) {
    std::string html = assemble_page(read_text(ui_folder / "index.html"), read_text(ui_folder / "style.css"),
                                     read_text(ui_folder / "app.js"), start_page);
    const auto icon = ui_folder / "tavrel.ico";
    if (std::filesystem::is_regular_file(icon)) {
        const std::string link =
            "<link rel=\"icon\" href=\"data:image/x-icon;base64," + crypto::base64_encode(read_text(icon)) + "\">";
        // Without a head element the icon is left out rather than put before the doctype,
        // which would switch the page to quirks mode.
        const std::size_t head = find_folded(html, "</head", 0);
        // Inserting before "</head" keeps the link inside the head element.
        if (head != std::string::npos) html.insert(head, link);
    }
    // The hashes come from the final text, so every change to the HTML must happen before this
    // call.
    return hashed_page(std::move(html));
}

}  // namespace tavrel::app
