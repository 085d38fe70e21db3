/*
 * Writes a file through a temporary that is flushed and then renamed or moved over the target, and
 * reads a whole file back. A compile-time switch picks Windows handles or POSIX descriptors. Each
 * writer closes the temporary before replacing the target. Once the temporary is open, each writer
 * deletes it on failure before throwing std::system_error with the system's code. Both readers
 * refuse content over 64 MiB.
 */
#include "accounts/replace_file.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tavrel::accounts {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// Reads GetLastError when it throws, so it must be called right after the failing call, before
// anything that could reset the code.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Closes the handle on scope exit unless it holds INVALID_HANDLE_VALUE, which the error path sets
// once it has closed the handle itself.
struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

void write_and_replace(const fs::path& temporary, const fs::path& target, std::string_view bytes) {
    {
        // Share mode 0 keeps other opens out while writing, and CREATE_ALWAYS truncates a leftover
        // temporary of the same name.
        Handle file{
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE) fail("Impossible d’écrire le fichier de session");
        DWORD written = 0;
        if (!WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size() || !FlushFileBuffers(file.h)) {
            // The code is saved before CloseHandle and DeleteFileW can overwrite it. The handle is
            // closed first so the file can be deleted, then marked invalid so the destructor does
            // not close it again.
            const DWORD code = GetLastError();
            CloseHandle(file.h);
            file.h = INVALID_HANDLE_VALUE;
            DeleteFileW(temporary.c_str());
            throw std::system_error(static_cast<int>(code), std::system_category(),
                                    "Impossible d’écrire le fichier de session");
        }
    }
    // The inner scope has already closed the temporary's handle. With MOVEFILE_WRITE_THROUGH the
    // call returns only after the move is flushed to disk.
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temporary.c_str());
        throw std::system_error(static_cast<int>(code), std::system_category(),
                                "Impossible de remplacer le fichier de session");
    }
}

std::string read_file(const fs::path& path) {
    Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) fail("Impossible de lire le fichier");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.h, &size)) fail("Impossible de lire le fichier");
    // A file over 64 MiB is refused before any buffer is allocated.
    if (size.QuadPart > 64 * 1024 * 1024)
        throw std::system_error(ERROR_FILE_TOO_LARGE, std::system_category(), "Fichier trop volumineux");
    std::string out(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // An empty file skips ReadFile and gives an empty string, and a read shorter than the size
    // counts as a failure.
    if (!out.empty() &&
        (!ReadFile(file.h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) || got != out.size()))
        fail("Impossible de lire le fichier");
    return out;
}

#else

namespace {

// Takes the errno value as an argument, captured by the caller before unlink could change it.
[[noreturn]] void fail(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void write_and_replace(const fs::path& temporary, const fs::path& target, std::string_view bytes) {
    {
        // O_TRUNC reuses a leftover temporary of the same name, and mode 0600 applies only when
        // the file is created.
        Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        if (file.fd < 0) fail(errno, "Impossible d’écrire le fichier de session");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
            // An interrupted write is retried. A zero return sets no errno, so it is reported as
            // EIO.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int code = n < 0 ? errno : EIO;
                ::unlink(temporary.c_str());
                fail(code, "Impossible d’écrire le fichier de session");
            }
            done += static_cast<std::size_t>(n);
        }
        // Flushing before the rename makes the new content durable before it becomes visible under
        // the target's name.
        if (::fsync(file.fd) != 0) {
            const int code = errno;
            ::unlink(temporary.c_str());
            fail(code, "Impossible d’écrire le fichier de session");
        }
    }
    // On failure rename leaves the target as it was, and the temporary is removed.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        fail(code, "Impossible de remplacer le fichier de session");
    }
}

std::string read_file(const fs::path& path) {
    // Reads in 16 KiB chunks until end of file, so the size need not be known in advance.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) fail(errno, "Impossible de lire le fichier");
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, "Impossible de lire le fichier");
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        // The check follows each append, so up to one chunk beyond 64 MiB is held before EFBIG is
        // thrown.
        if (out.size() > 64 * 1024 * 1024) fail(EFBIG, "Fichier trop volumineux");
    }
    return out;
}

#endif

}  // namespace tavrel::accounts
