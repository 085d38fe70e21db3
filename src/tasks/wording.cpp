#include "tasks/wording.h"

#include <algorithm>

#include "base/regex.h"
#include "base/text.h"

namespace tavrel::tasks {

bool asks_for_action(std::string_view folded) {
    static const Regex verbs(
        R"(\b(?:ouvre|ouvrir|demarre|demarrer|va|cherche|chercher|recherche|rechercher|trouve|trouver)"
        R"(|lance|lancer|execute|executer|prepare|preparer|fais)\b)");
    return verbs.search(text::valid(folded));
}

bool contains_any(std::string_view folded, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return folded.find(needle) != std::string_view::npos; });
}

std::set<std::string> long_words(std::string_view folded) {
    // Starting at every position, a run shorter than four never matches, so each
    // match is a whole run, never the tail of a longer one.
    static const Regex runs(R"(\w{4,})");
    auto found = runs.find_all_text(text::valid(folded));
    return {found.begin(), found.end()};
}

}  // namespace tavrel::tasks
