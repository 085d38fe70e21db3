/*
 * Installs the local inference server from its release. It fetches the release's SHA-256 list over
 * HTTPS, downloads the zip archive into a partial file and renames it once complete, checks the
 * archive's digest, and unpacks it under the runtime folder's engine directory. download() follows
 * redirects only to HTTPS addresses and carries callback exceptions across the transfer.
 * member_path() and inside() confine every archive entry to the engine folder before extract()
 * writes anything through write_member(). The version file is written only after extraction
 * succeeds, and install() skips all work when that file names VERSION and the program exists, so
 * an interrupted run is redone on the next call.
 */
#include "ai/install_local.h"

#include <zip.h>

#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/text.h"

namespace tavrel::ai {

namespace {

// Size of the block that downloaded data is gathered into before each write, and of the read
// buffer used for hashing.
constexpr std::size_t BLOCK = 4 * 1024 * 1024;
// Caps the redirects one download follows: hops 0 to 4 may redirect, so a further 3xx answer at
// hop 5 is not followed and ends in the status error below.
constexpr int MAX_REDIRECTS = 5;
constexpr const char* BAD_PATH = "Chemin invalide dans la distribution.";

// Truncates to whole mebibytes: 5 000 000 bytes gives "4".
std::string mebibytes(std::uint64_t bytes) {
    return std::to_string(bytes / 1048576);
}

// Reads the whole file as bytes. A missing or unreadable file yields an empty string, which never
// matches VERSION in install().
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A GET over HTTPS from the release host, following its redirects (the public
// release folder hands files over to a storage host) but only to HTTPS addresses.
// `piece` receives the body of the final answer.
http::Response download(const InstallSettings& settings, std::string url, double timeout,
                        const std::function<void(const http::Response&)>& on_start,
                        const std::function<void(std::string_view)>& piece) {
    // Each turn sends one request. A redirect replaces `url` with its Location, and `hop` counts
    // the redirects followed so far.
    for (int hop = 0;; ++hop) {
        http::Request request;
        request.url = url;
        request.protocols = "https";
        request.ca_file = settings.ca_file;
        request.connect_timeout = timeout;
        request.read_timeout = timeout;
        // Exceptions (a progress callback's abort among them) must not cross libcurl's
        // frames: kept here and thrown again once the transfer has stopped.
        std::exception_ptr failure;
        // Only a 200 answer's headers reach on_start, so a redirect's headers are never taken for
        // the file's.
        auto final_answer = [](const http::Response& response) { return response.status == 200; };
        http::Response response;
        try {
            // When either callback returns false the transfer stops, and the exception it stored
            // is thrown again in the catch below.
            response = http::fetch(
                request,
                [&](const http::Response& answer) {
                    try {
                        if (final_answer(answer) && on_start) on_start(answer);
                        return true;
                    } catch (...) {
                        failure = std::current_exception();
                        return false;
                    }
                },
                piece ? http::Sink([&](std::string_view data) {
                    try {
                        piece(data);
                        return true;
                    } catch (...) {
                        failure = std::current_exception();
                        return false;
                    }
                })
                      : http::Sink());
        } catch (const http::Error& error) {
            // An exception from a callback, such as a progress callback aborting, takes precedence
            // over the http::Error that the stopped transfer produced.
            if (failure) std::rethrow_exception(failure);
            throw EngineError("Le téléchargement du moteur a échoué (" + url + ") : " + error.what());
        }
        if (response.status == 200) return response;
        // Example: a 302 with a Location at hop 0 loops again with the new address. An empty
        // Location, any status outside 200 and 3xx, or a 3xx at hop 5 falls through to the error
        // below.
        if (response.status >= 300 && response.status < 400 && !response.location.empty() && hop < MAX_REDIRECTS) {
            http::UrlParts parts;
            // The Location must parse and use https. An http or unparsable address ends the
            // download rather than being tried.
            if (!http::split_url(response.location, parts) || parts.scheme != "https")
                throw EngineError("Le serveur de la distribution redirige vers une adresse non sécurisée.");
            url = response.location;
            continue;
        }
        throw EngineError("Le serveur de la distribution a répondu " + std::to_string(response.status) + " pour " +
                          url + ".");
    }
}

// The member's place under `engine` as a relative path, or nothing when its name
// climbs out, is absolute, or names a drive or a stream (':'). Backslashes count as
// separators, as Windows would read them.
std::optional<std::filesystem::path> member_path(std::string_view name) {
    // A leading separator makes the name absolute, so it is refused.
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    // Catches drive-qualified names such as "C:x" as well as stream names such as "f:s".
    if (name.find(':') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The "<=" lets the text after the last separator be read as a part. For "a/b" the parts are
    // "a" then "b"; for "dir/" a final empty part is produced and dropped.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        // ".." removes the previous part; a ".." with nothing to remove would climb out, so the
        // name is refused. Example: "a/./b/../c" gives "a/c", while "a/../../x" gives nothing.
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    std::filesystem::path relative;
    for (const auto& part : parts) {
        // Names come from libzip as UTF-8, so each part is built as a UTF-8 path. This keeps
        // non-ASCII names intact on Windows.
        const std::u8string u8(part.begin(), part.end());
        relative /= std::filesystem::path(u8);
    }
    // An empty result means the name held only dots and separators, such as "./"; extract() skips
    // such entries.
    return relative;
}

// Component-wise prefix test: true when every element of `folder` equals the matching element of
// `path`. "/r/engine" contains "/r/engine/x" but not "/r/engine2/x", because "engine" and
// "engine2" differ as whole elements.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    auto f = folder.begin(), p = path.begin();
    for (; f != folder.end(); ++f, ++p)
        if (p == path.end() || *f != *p) return false;
    return true;
}

// zip_discard frees the archive without writing anything back, which suits the read-only open.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// One archive entry that has already been checked. `index` is its libzip entry number and
// `destination` its unresolved path under the engine folder.
struct Member {
    zip_uint64_t index;
    std::filesystem::path destination;
    bool directory;
    unsigned mode;  // Unix permission bits when the archive records them, else 0
};

// A directory entry only creates folders. A file entry is copied in 64 KiB chunks, after its
// parent folders are made in case the archive lists a file before its folder.
void write_member(zip_t* archive, const Member& member) {
    if (member.directory) {
        std::filesystem::create_directories(member.destination);
        return;
    }
    std::filesystem::create_directories(member.destination.parent_path());
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, member.index, 0));
    if (!in) throw EngineError("Archive du moteur illisible : " + std::string(zip_strerror(archive)));
    // A link recorded in the archive is written as a plain file holding its target:
    // nothing extracted ever points outside `engine`.
    std::error_code ignored;
    // A link already on disk at the destination is removed first, so the stream below creates a
    // new file instead of writing through the link.
    if (std::filesystem::is_symlink(member.destination, ignored)) std::filesystem::remove(member.destination);
    std::ofstream out(member.destination, std::ios::binary | std::ios::trunc);
    if (!out) throw EngineError("Écriture impossible : " + member.destination.string());
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
        if (got < 0) throw EngineError("Archive du moteur illisible : " + std::string(zip_file_strerror(in.get())));
        if (got == 0) break;
        out.write(buffer.data(), got);
    }
    out.close();
    // close() flushes the last buffered bytes, so a full disk shows up here as well as during
    // writes.
    if (!out) throw EngineError("Écriture impossible : " + member.destination.string());
#ifndef _WIN32
    // Masking with 0755 keeps the owner's rwx and read/execute for group and others, and drops
    // their write bits and any special bits. A mode of 0 means no Unix attributes were recorded,
    // so the default permissions stay.
    if (member.mode != 0)
        std::filesystem::permissions(member.destination, static_cast<std::filesystem::perms>(member.mode & 0755));
#endif
}

void extract(const std::filesystem::path& archive_path, const std::filesystem::path& engine,
             const std::filesystem::path& program) {
    int error = 0;
    const auto name = archive_path.u8string();
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(std::string(name.begin(), name.end()).c_str(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        const std::string text = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw EngineError("Archive du moteur illisible : " + text);
    }
    // Every destination is resolved, through links already on disk, before anything
    // is written.
    const std::filesystem::path root = std::filesystem::weakly_canonical(engine);
    std::vector<Member> members;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // This first pass checks every entry. A single bad name throws here, before any file is
    // written by the loop at the end.
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) throw EngineError(BAD_PATH);
        const std::string_view member_name(raw);
        const auto relative = member_path(member_name);
        if (!relative) throw EngineError(BAD_PATH);
        // An entry naming the folder itself, such as "./", has nothing to write.
        if (relative->empty()) continue;
        const auto destination = std::filesystem::weakly_canonical(engine / *relative);
        // Rejects any destination whose resolved form leaves the folder, for instance through a
        // link already on disk, or is the folder itself.
        if (!inside(root, destination) || destination == root) throw EngineError(BAD_PATH);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        unsigned mode = 0;
        // Unix permission bits sit in the upper 16 bits of the external attributes, and only
        // entries recorded on Unix carry them. Example: attributes 0100755 << 16 give mode 0755;
        // other systems keep mode 0.
        if (zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &system, &attributes) ==
                0 &&
            system == ZIP_OPSYS_UNIX)
            mode = (attributes >> 16) & 0777;
        // Whether an entry is a directory is decided from the raw name's trailing separator, not
        // from the cleaned path.
        const bool directory = member_name.back() == '/' || member_name.back() == '\\';
        members.push_back({static_cast<zip_uint64_t>(i), engine / *relative, directory, mode});
    }
    // The program goes last, and an older one is removed first: an extraction that
    // fails half-way leaves no program, so nothing claims to be installed.
    const auto program_place = std::filesystem::weakly_canonical(program);
    // Moves the entry whose resolved destination is the program to the end, while stable_partition
    // keeps the other entries in archive order.
    std::stable_partition(members.begin(), members.end(), [&](const Member& member) {
        return std::filesystem::weakly_canonical(member.destination) != program_place;
    });
    std::filesystem::remove(program);
    for (const auto& member : members) write_member(archive.get(), member);
}

}  // namespace

// The root is computed once per process on the first call, so later environment changes do not
// move it here. An empty ca_file means the system's authorities are trusted.
InstallSettings default_install_settings() {
    static const std::filesystem::path root = root_path();
    return {root, "https://github.com/ollama/ollama/releases/download/" + std::string(VERSION), ""};
}

// Example: the line "ab12  *dist/pkg.zip" with archive "pkg.zip" gives fields "ab12" and
// "*dist/pkg.zip". The '*' is removed, and the text after the last '/' matches, so "ab12" is
// returned. A CRLF line's '\r' counts as whitespace and never joins the name.
std::string expected_digest(std::string_view list, std::string_view archive) {
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view line = list.substr(start, end - start);
        start = end + 1;
        std::vector<std::string_view> fields;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            std::size_t j = i;
            while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
            if (j > i) fields.push_back(line.substr(i, j - i));
            i = j;
        }
        if (fields.empty()) continue;
        std::string_view file = fields.back();
        while (!file.empty() && file.front() == '*') file.remove_prefix(1);
        const auto slash = file.rfind('/');
        if ((slash == std::string_view::npos ? file : file.substr(slash + 1)) == archive)
            return std::string(fields.front());
    }
    return {};
}

void install(const Progress& progress) {
    install(progress, default_install_settings());
}

void install(const Progress& progress, const InstallSettings& settings) {
    const auto& root = settings.root;
    std::filesystem::create_directories(root);
    const auto version_file = root / "engine-version.txt";
    const auto program = program_path(root);
    std::error_code ignored;
    // Both the recorded version and the program file must be present; otherwise the whole sequence
    // below runs again.
    if (std::filesystem::exists(version_file, ignored) && text::trim(file_text(version_file)) == VERSION &&
        std::filesystem::is_regular_file(program, ignored)) {
        progress("Le moteur local est déjà installé.");
        return;
    }

    // The checksum list is fetched on every install, with 30 s bounding each connection and read
    // and no progress reports.
    const std::string list_text = download(settings, settings.release_url + "/sha256sum.txt", 30.0, {}, {}).body;
    if (!text::is_valid(list_text)) throw EngineError("La liste des sommes SHA-256 de la distribution est illisible.");
    const std::string expected = expected_digest(list_text, ARCHIVE_NAME);
    if (expected.empty())
        throw EngineError("La liste des sommes SHA-256 de la distribution ne mentionne pas " +
                          std::string(ARCHIVE_NAME) + ".");

    const auto archive = root / ARCHIVE_NAME;
    // An archive already at its final name is reused without downloading. It is still hashed below
    // like a fresh one.
    if (!std::filesystem::is_regular_file(archive, ignored)) {
        progress("Téléchargement du moteur officiel…");
        const auto part = root / PARTIAL_NAME;
        // Data goes to the partial name, so the final name appears only once the file is complete.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) throw EngineError("Écriture impossible : " + part.string());
        std::string block;
        block.reserve(BLOCK);
        std::uint64_t received = 0, expected_size = 0;
        const Clock& time = clock();
        double last_report = time.monotonic();
        // Writes whatever the block holds. It is also called once after the transfer for the last,
        // possibly empty, block.
        auto flush = [&] {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            if (!out) throw EngineError("Écriture impossible : " + part.string());
            block.clear();
        };
        download(
            settings, settings.release_url + "/" + std::string(ARCHIVE_NAME), 90.0,
            [&](const http::Response& answer) {
                const std::string length = answer.header("Content-Length");
                // expected_size stays 0 without a Content-Length, and strtoull yields 0 for text
                // that is not a number; progress then reads "N / 0 Mo".
                expected_size = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
            },
            [&](std::string_view data) {
                received += data.size();
                while (!data.empty()) {
                    // Example: with 3 MiB already in the 4 MiB block and a 2 MiB piece, 1 MiB
                    // fills the block and is flushed, and the remaining 1 MiB starts the next
                    // block.
                    const std::size_t take = std::min(data.size(), BLOCK - block.size());
                    block.append(data.substr(0, take));
                    data.remove_prefix(take);
                    if (block.size() == BLOCK) flush();
                }
                // Reports only after more than 5 s. If progress throws here, download() stops the
                // transfer and rethrows that exception.
                if (const double now = time.monotonic(); now - last_report > 5.0) {
                    last_report = now;
                    progress("Moteur : " + mebibytes(received) + " / " + mebibytes(expected_size) + " Mo");
                }
            });
        flush();
        out.close();
        if (!out) throw EngineError("Écriture impossible : " + part.string());
        // Any file at the final name is removed before the partial file is renamed to it.
        std::filesystem::remove(archive, ignored);
        std::filesystem::rename(part, archive);
    }

    progress("Vérification SHA-256…");
    {
        std::ifstream in(archive, std::ios::binary);
        crypto::Sha256 digest;
        std::vector<char> buffer(BLOCK);
        // The last read is short and sets failbit, but gcount still holds its bytes, which are
        // hashed before the loop ends. An unopenable archive hashes as empty and so fails the
        // comparison.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
        }
        // The comparison is an exact string match against the digest taken from the list.
        if (digest.hex_digest() != expected)
            throw EngineError("La somme SHA-256 ne correspond pas à la distribution officielle.");
    }

    std::filesystem::create_directories(root / "engine");
    progress("Extraction du moteur…");
    // extract() removes any older program first and writes the new one last.
    extract(archive, root / "engine", program);

    // The version file is written last, so its content marks a finished installation for the fast
    // path above.
    std::ofstream version(version_file, std::ios::binary | std::ios::trunc);
    version << VERSION;
    version.close();
    if (!version) throw EngineError("Écriture impossible : " + version_file.string());
    progress("Moteur local installé.");
}

}  // namespace tavrel::ai
