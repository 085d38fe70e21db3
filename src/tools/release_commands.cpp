// The publisher's side of the update channel: a key pair, signed announcements, and
// the same verification the program applies.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "base/crypto.h"
#include "base/refusal.h"
#include "tools/subcommands.h"
#include "updates/manifest.h"
#include "updates/signature.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which they need
#include <sddl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tavrel::tools {
namespace {

namespace fs = std::filesystem;

// Exactly one argument is accepted; what names it in the usage message.
const std::string& single_path(const std::vector<std::string>& args, const char* what) {
    if (args.size() != 1) throw UsageError(std::string("Un seul argument ") + what + " est attendu.");
    return args.front();
}

fs::path path_of(const std::string& utf8) {
    // Reinterprets the bytes as char8_t so the path is decoded as UTF-8, not in the native narrow
    // encoding.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Never returns, so callers need no code after it. Only an error equal to errc::file_exists gets
// the message that the file is kept; any other error gets the system's message.
[[noreturn]] void cannot_write(const std::string& name, const std::error_code& code) {
    if (code == std::errc::file_exists) throw Refusal("Le fichier " + name + " existe déjà : il n’est pas remplacé.");
    throw Refusal("Impossible d’écrire la clé privée dans " + name + " (" + code.message() + ").");
}

// Creates `path` (never replacing a file) readable and writable by its owner only.
void write_private_file(const std::string& name, const std::string& content) {
    const fs::path path = path_of(name);
#ifdef _WIN32
    // A protected DACL that grants the current user alone: no inherited access.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        cannot_write(name, {static_cast<int>(GetLastError()), std::system_category()});
    DWORD size = 0;
    // The first call only reports the buffer size TokenUser needs, so its failure for lack of a
    // buffer is expected and ignored.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    const bool got = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!got || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
        cannot_write(name, {static_cast<int>(GetLastError()), std::system_category()});
    // D:P marks the DACL protected, so nothing is inherited from the folder, and its single ACE
    // grants full file access (FA) to the current user's SID.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        cannot_write(name, {static_cast<int>(GetLastError()), std::system_category()});
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // CREATE_NEW fails when the file exists instead of replacing it, and share mode 0 keeps others
    // from opening it until it is closed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read at once, before LocalFree can change the thread's last error.
    const DWORD created = GetLastError();
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        // Mapped to errc::file_exists so cannot_write gives the already-exists message rather than
        // the generic one.
        if (created == ERROR_FILE_EXISTS) cannot_write(name, std::make_error_code(std::errc::file_exists));
        cannot_write(name, {static_cast<int>(created), std::system_category()});
    }
    DWORD written = 0;
    // A short write counts as failure, and the data are flushed to disk before success is
    // reported.
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size() && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        // The incomplete file is removed, so no half-written key is left and a new attempt is not
        // blocked by CREATE_NEW.
        DeleteFileW(path.c_str());
        cannot_write(name, {static_cast<int>(error), std::system_category()});
    }
#else
    // O_EXCL with O_CREAT refuses an existing file and O_NOFOLLOW refuses a symbolic link as the
    // last component. Mode 0600 gives the owner read and write only, and the umask can only remove
    // bits from it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) cannot_write(name, {errno, std::generic_category()});
    const bool ok =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && ::fsync(fd) == 0;
    // errno is saved before close can overwrite it.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        cannot_write(name, {error, std::generic_category()});
    }
#endif
}

std::string read_private_key(const std::string& name) {
    std::ifstream in(path_of(name), std::ios::binary);
    if (!in) throw Refusal("Impossible de lire la clé privée " + name + ".");
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The whole PEM file is read and handed to private_key_from_pem, whose result sign-release
    // then uses as its key.
    return updates::private_key_from_pem(pem);
}

std::string hex(const std::string& raw) {
    // Copies the raw bytes into crypto::Bytes for hex encoding.
    return crypto::hex(crypto::Bytes(raw.begin(), raw.end()));
}

}  // namespace

std::vector<Subcommand> release_subcommands() {
    return {
        {"release-keygen", "release-keygen PRIVATE_KEY_FILE  — creates a signing key pair, prints the public key",
         [](const auto& args, std::istream&, std::ostream& out) {
             const std::string& file = single_path(args, "PRIVATE_KEY_FILE");
             const updates::KeyPair pair = updates::generate_key_pair();
             // The private key is written before the public key is printed. If the file exists or
             // cannot be written, nothing is printed and the new pair is discarded.
             write_private_file(file, updates::private_key_pem(pair.private_key));
             out << hex(pair.public_key) << "\n";
         }},
        {"sign-release", "sign-release PRIVATE_KEY_FILE < RELEASE  — prints the signed announcement",
         [](const auto& args, std::istream& in, std::ostream& out) {
             // The key file is read before standard input, so a bad key fails without consuming
             // the release.
             const std::string key = read_private_key(single_path(args, "PRIVATE_KEY_FILE"));
             const json::Value release = read_json(in);
             out << json::write(
                        updates::sign_release(json::as_object(release, "L’entrée doit être un objet JSON."), key))
                 << "\n";
         }},
        {"verify-release", "verify-release PUBLIC_KEY_HEX < ANNOUNCEMENT  — prints the verified release",
         [](const auto& args, std::istream& in, std::ostream& out) {
             const std::string& key = single_path(args, "PUBLIC_KEY_HEX");
             // The whole input is held in memory, and its size is checked against
             // MAX_ANNOUNCEMENT_BYTES before any parsing.
             const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
             if (text.size() > updates::MAX_ANNOUNCEMENT_BYTES) throw Refusal("Annonce trop volumineuse.");
             // The hex key text is passed as given to verified_manifest.
             out << json::write(updates::verified_manifest(json::parse(text), key)) << "\n";
         }},
    };
}

}  // namespace tavrel::tools
