#pragma once

// The interface page: index.html with the stylesheet, the script and the start page's
// name put in place of their placeholders, as one HTML text served to the window.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::app {

inline constexpr std::string_view STYLE_PLACEHOLDER = "/*__STYLE__*/";
inline constexpr std::string_view SCRIPT_PLACEHOLDER = "/*__SCRIPT__*/";
inline constexpr std::string_view START_PAGE_PLACEHOLDER = "__START_PAGE__";
inline constexpr std::string_view DEFAULT_START_PAGE = "Assistant";

// Replaces the stylesheet, then the script, then the start page's name written as a
// JSON string literal, every occurrence each time. The last replacement runs on the
// page as assembled so far, so a start-page placeholder inside the inserted stylesheet
// or script is replaced too; a "/*__SCRIPT__*/" inside the stylesheet would be
// replaced by the script, which is the order's own consequence.
std::string assemble_page(std::string_view index, std::string_view style, std::string_view script,
                          std::string_view start_page);

struct Page {
    std::string html;
    std::vector<std::string> script_hashes;  // CSP sources 'sha256-…' of the inline scripts
    std::vector<std::string> style_hashes;   // and of the inline style elements
    // The Content-Security-Policy that allows exactly those inline elements and
    // nothing from elsewhere.
    std::string content_security_policy() const;
};

// Reads index.html, style.css and app.js (UTF-8) from `ui_folder`, assembles them and
// hashes the inline elements. When tavrel.ico exists, the page gets it as its icon
// (a data: address, so the server needs no second path). Throws std::runtime_error
// naming a missing file.
Page load_page(const std::filesystem::path& ui_folder, std::string_view start_page = DEFAULT_START_PAGE);

// The same for a page already assembled (tests, or a page built another way).
Page hashed_page(std::string html);

}  // namespace tavrel::app
