#pragma once

// The engine installer: the official release archive of the server, checked against
// the release's own SHA-256 list, extracted into the runtime folder's `engine`.

#include <filesystem>
#include <string>
#include <string_view>

#include "ai/local_engine.h"

namespace tavrel::ai {

inline constexpr std::string_view VERSION = "v0.34.0";

// The release archive's name: the Windows build's on Windows. The Linux build, for
// development, takes a zip archive of the same layout under the Linux name.
#ifdef _WIN32
inline constexpr std::string_view ARCHIVE_NAME = "ollama-windows-amd64.zip";
inline constexpr std::string_view PARTIAL_NAME = "ollama-windows-amd64.part";
#else
inline constexpr std::string_view ARCHIVE_NAME = "ollama-linux-amd64.zip";
inline constexpr std::string_view PARTIAL_NAME = "ollama-linux-amd64.part";
#endif

struct InstallSettings {
    std::filesystem::path root;  // the runtime folder
    std::string release_url;     // the release's download folder, without the final "/"
    std::string ca_file;         // tests: trust only this authority; empty: the system's
};

// The runtime folder as it was when the installer was first used, and the project's
// public download folder of tag VERSION.
InstallSettings default_install_settings();

// The digest of `archive` in a sha256sum list: the first field of the first line
// whose last field (leading '*' removed) ends in "/archive" or is "archive". Empty
// when no line names it.
std::string expected_digest(std::string_view list, std::string_view archive);

// Returns once the server program of tag VERSION is in place. Progress texts go to
// `progress`, which may throw to abort; what the folder holds then stays there.
void install(const Progress& progress);
void install(const Progress& progress, const InstallSettings& settings);

}  // namespace tavrel::ai
