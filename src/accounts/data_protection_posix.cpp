#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "accounts/data_protection.h"
#include "base/crypto.h"

namespace tavrel::accounts {
namespace {

namespace fs = std::filesystem;

// Layout of a protected value: MAGIC, a random IV, the ciphertext, the GCM tag. The
// magic is also the associated data, so a value of another format never decrypts.
constexpr std::string_view MAGIC = "TVS1";
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t IV_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;

[[noreturn]] void fail(int code) {
    throw std::system_error(code, std::generic_category(), "Session utilisateur illisible");
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

fs::path config_folder() {
    // XDG: a relative value is to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(geteuid());
        if (entry == nullptr || entry->pw_dir == nullptr) fail(ENOENT);
        home = entry->pw_dir;
    }
    return fs::path(home) / ".config";
}

fs::path key_file() {
    return config_folder() / "tavrel" / "session.key";
}

bool read_all(int fd, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The key, or nothing when no key file exists yet. A key file that someone else owns
// or may read is not bound to this user and is refused.
std::optional<std::string> read_key(const fs::path& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(errno);
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) fail(errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) fail(EPERM);
    if (st.st_size != static_cast<off_t>(KEY_BYTES)) fail(EINVAL);
    std::string key(KEY_BYTES, '\0');
    if (!read_all(file.fd, key.data(), key.size())) fail(EIO);
    return key;
}

// Creates the key file whole or not at all: the key is written to a private temporary
// file first and linked into place, which fails if another process got there first
// (then its key is the one).
std::string create_key(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path().parent_path(), ec);
    if (::mkdir(path.parent_path().c_str(), 0700) != 0 && errno != EEXIST) fail(errno);
    const crypto::Bytes random = crypto::random_bytes(KEY_BYTES);
    const std::string key(random.begin(), random.end());
    const fs::path temporary = path.string() + ".tmp-" + crypto::hex(crypto::random_bytes(6));
    {
        Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0) fail(errno);
        if (!write_all(file.fd, key.data(), key.size()) || ::fsync(file.fd) != 0) {
            const int code = errno ? errno : EIO;
            ::unlink(temporary.c_str());
            fail(code);
        }
    }
    const int linked = ::link(temporary.c_str(), path.c_str());
    const int code = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        if (code != EEXIST) fail(code);
        if (auto existing = read_key(path)) return *existing;
        fail(ENOENT);
    }
    return key;
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string seal(const std::string& key, std::string_view raw) {
    const crypto::Bytes iv = crypto::random_bytes(IV_BYTES);
    std::string out(MAGIC);
    out.append(iv.begin(), iv.end());
    const std::size_t body = out.size();
    out.resize(body + raw.size() + TAG_BYTES);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data() + body);
    CipherContext c;
    int n = 0;
    int tail = 0;
    if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), iv.data()) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &n, bytes(MAGIC), static_cast<int>(MAGIC.size())) != 1 ||
        EVP_EncryptUpdate(c.ctx, cipher, &n, bytes(raw), static_cast<int>(raw.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, cipher + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, TAG_BYTES, cipher + raw.size()) != 1)
        fail(EIO);
    return out;
}

std::string open_sealed(const std::string& key, std::string_view sealed) {
    if (sealed.size() < MAGIC.size() + IV_BYTES + TAG_BYTES || sealed.substr(0, MAGIC.size()) != MAGIC) fail(EBADMSG);
    const std::string_view iv = sealed.substr(MAGIC.size(), IV_BYTES);
    const std::string_view cipher =
        sealed.substr(MAGIC.size() + IV_BYTES, sealed.size() - MAGIC.size() - IV_BYTES - TAG_BYTES);
    std::string tag(sealed.substr(sealed.size() - TAG_BYTES));
    std::string out(cipher.size(), '\0');
    CipherContext c;
    int n = 0;
    int tail = 0;
    auto* plain = reinterpret_cast<unsigned char*>(out.data());
    if (c.ctx == nullptr || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(iv)) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &n, bytes(MAGIC), static_cast<int>(MAGIC.size())) != 1 ||
        EVP_DecryptUpdate(c.ctx, plain, &n, bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, plain + n, &tail) != 1)
        fail(EBADMSG);  // another user's key, or altered bytes
    return out;
}

}  // namespace

std::string protect(std::string_view raw, bool decode) {
    if (raw.size() > static_cast<std::size_t>(INT32_MAX)) fail(EINVAL);
    const fs::path path = key_file();
    std::optional<std::string> key = read_key(path);
    if (decode) {
        if (!key) fail(ENOENT);  // never made a key here: nothing of ours to open
        return open_sealed(*key, raw);
    }
    if (!key) key = create_key(path);
    return seal(*key, raw);
}

}  // namespace tavrel::accounts
