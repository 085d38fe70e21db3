#pragma once

#include <array>
#include <compare>
#include <string>
#include <string_view>

namespace tavrel::updates {

// Three dot-separated decimal numbers, compared as numbers part by part (0.9.0 is
// older than 0.11.0) whatever their length.
class Version {
public:
    // Digits without leading zeros ("" for zero), so that comparing (length, text)
    // compares the numbers.
    explicit Version(std::array<std::string, 3> parts) : parts_(std::move(parts)) {}
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const = default;

private:
    std::array<std::string, 3> parts_;
};

// Refusal "Version invalide." unless `value` is exactly three runs of ASCII digits
// separated by full stops.
Version version(std::string_view value);

// `url` itself; Refusal "Adresse de mise à jour invalide." unless its scheme is https,
// it names a host, and it carries no user name or password.
std::string https(const std::string& url);

}  // namespace tavrel::updates
