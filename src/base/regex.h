#pragma once

// PCRE2 in UTF + UCP mode: \w, \d and \b follow Unicode letters and digits.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

class Regex {
public:
    struct Match {
        std::size_t begin = 0;  // byte offsets into the subject
        std::size_t end = 0;
    };

    // Throws std::invalid_argument when the pattern does not compile.
    explicit Regex(std::string_view pattern, bool caseless = false);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // The subject must be valid UTF-8 (see text::valid).
    bool search(std::string_view subject) const;
    std::vector<Match> find_all(std::string_view subject) const;
    std::vector<std::string> find_all_text(std::string_view subject) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel
