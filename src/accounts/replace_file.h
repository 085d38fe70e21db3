#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrel::accounts {

// Writes `bytes` to `temporary`, flushed to the disk, then renames it over `target` in
// one step: a reader sees the old content or the new one, never a mix. Throws
// std::system_error with the system's error; `temporary` is removed on failure.
void write_and_replace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                       std::string_view bytes);

// The whole content of a file; std::system_error on failure.
std::string read_file(const std::filesystem::path& path);

}  // namespace tavrel::accounts
