/*
 * Wraps PCRE2 in 8-bit UTF mode. The constructor compiles the pattern once into Impl, which frees
 * it when destroyed. Every search then runs through match_at with match data built for that call.
 * Subjects that are not valid UTF-8 are repaired through text::valid by search and find_all_text,
 * while find_all throws on them.
 */
#include "base/regex.h"

#ifndef PCRE2_CODE_UNIT_WIDTH
// pcre2.h needs the width defined before it is included, to map its generic names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <stdexcept>

#include "base/text.h"

namespace tavrel {

struct Regex::Impl {
    pcre2_code* code = nullptr;
    ~Impl() { pcre2_code_free(code); }
};

namespace {

struct MatchData {
    pcre2_match_data* data;
    // Data built from the pattern always has room for the whole-match pair that match_at reads; a
    // null result means allocation failed.
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (data == nullptr) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// One match from `offset`; false when there is none. The subject is valid UTF-8,
// checked once by the caller, so PCRE2 need not check it again at every offset.
bool match_at(const pcre2_code* code, std::string_view subject, std::size_t offset, MatchData& md,
              Regex::Match& found) {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                               PCRE2_NO_UTF_CHECK, md.data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    // Any other negative code is an error, not a miss, so it throws instead of returning false.
    if (rc < 0) throw std::runtime_error("La recherche de motif a échoué.");
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
    found.begin = ovector[0];
    found.end = ovector[1];
    return true;
}

}  // namespace

Regex::Regex(std::string_view pattern, bool caseless) : impl_(std::make_unique<Impl>()) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    // UTF reads pattern and subject as UTF-8 code points; UCP makes \w, \d and case folding follow
    // Unicode properties.
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (caseless) options |= PCRE2_CASELESS;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                &error_offset, nullptr);
    if (impl_->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument("invalid pattern at " + std::to_string(error_offset) + ": " +
                                    reinterpret_cast<const char*>(message));
    }
    // The JIT is an optimisation only; the interpreter gives the same results.
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view subject) const {
    // Invalid text is repaired and searched again through one call to itself on text::valid's
    // output.
    if (!text::is_valid(subject)) return search(text::valid(subject));
    MatchData md(impl_->code);
    Match found;
    return match_at(impl_->code, subject, 0, md, found);
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
    if (!text::is_valid(subject)) throw std::invalid_argument("subject is not valid UTF-8");
    std::vector<Match> matches;
    MatchData md(impl_->code);
    std::size_t offset = 0;
    Match found;
    // Allowing offset == size lets an empty match at the very end be found: "x*" on "ab" gives
    // empty matches at 0, 1 and 2.
    while (offset <= subject.size() && match_at(impl_->code, subject, offset, md, found)) {
        matches.push_back(found);
        if (found.end > found.begin) {
            offset = found.end;
        } else {  // an empty match: step over one whole code point
            // Continuation bytes (10xxxxxx) are skipped because, with the UTF check off, no match
            // may start inside a character: for "é" (two bytes) the offset goes from 1 to 2.
            offset = found.end + 1;
            while (offset < subject.size() && (static_cast<unsigned char>(subject[offset]) & 0xC0) == 0x80) ++offset;
        }
    }
    return matches;
}

std::vector<std::string> Regex::find_all_text(std::string_view subject) const {
    const bool ok = text::is_valid(subject);
    // The repaired copy lives for the whole call so that checked, and the offsets found in it,
    // stay valid; offsets refer to checked, not the original subject.
    const std::string repaired = ok ? std::string() : text::valid(subject);
    const std::string_view checked = ok ? subject : std::string_view(repaired);
    std::vector<std::string> texts;
    for (const Match& m : find_all(checked)) texts.emplace_back(checked.substr(m.begin, m.end - m.begin));
    return texts;
}

}  // namespace tavrel
