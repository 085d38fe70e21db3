/*
 * Shared code for both platforms: setting an environment variable under the platform's rule for
 * names, quoting arguments into one Windows command line, and moving and destroying a Child. A
 * moved-from Child is left with pid 0 and a null handle, so its release, done by each platform's
 * code, has nothing left to close.
 */
#include "base/process.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tavrel::process {

namespace {

bool same_name(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
#else
    return a == b;
#endif
}

}  // namespace

void set_variable(Environment& environment, const std::string& name, const std::string& value) {
    // Drops every entry whose name matches under that rule, so on Windows setting "PATH" also
    // removes "Path" and the map keeps one entry per name.
    std::erase_if(environment, [&](const auto& entry) { return same_name(entry.first, name); });
    environment[name] = value;
}

std::wstring windows_command_line(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (const std::wstring& argument : arguments) {
        if (!line.empty()) line += L' ';
        // An argument with no space, tab, newline, vertical tab or quote goes in bare; an empty
        // one is quoted as "" so it is not lost.
        if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += argument;
            continue;
        }
        // Backslashes are literal except before a quote, where they escape in pairs.
        line += L'"';
        std::size_t backslashes = 0;
        for (wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            if (c == L'"') {
                // For a\"b the one backslash becomes three before the quote, giving "a\\\"b",
                // which the parser reads back as a\"b.
                line.append(backslashes * 2 + 1, L'\\');
            } else {
                line.append(backslashes, L'\\');
            }
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }
    return line;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      handle_(std::exchange(other.handle_, nullptr)),
      exit_code_(std::move(other.exit_code_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, 0);
        handle_ = std::exchange(other.handle_, nullptr);
        exit_code_ = std::move(other.exit_code_);
    }
    return *this;
}

Child::~Child() {
    release();
}

}  // namespace tavrel::process
