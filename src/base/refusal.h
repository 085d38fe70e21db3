#pragma once

#include <stdexcept>
#include <string>

namespace tavrel {

// A failure whose text is one complete French sentence, shown to the user as it
// stands. Raise it before changing anything.
class Refusal : public std::runtime_error {
public:
    explicit Refusal(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace tavrel
