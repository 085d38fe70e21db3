/*
 * Runs the self-update check on a detached thread and starts the checked installer when the
 * program exits. Updater and that thread share one State through a shared_ptr, so a check can
 * finish after its Updater is destroyed; the destructor sets abandoned and the cancel event, and
 * after that notify_now calls nothing. check marks busy under the lock and starts run_check, which
 * reads the feed, verifies the manifest, compares versions, downloads to a .part file while
 * counting and hashing it, renames it to .exe and records Ready. apply_on_exit copies Ready,
 * measures the file again through a PinnedFile and starts it only when size and SHA-256 still
 * match the release.
 */
#include "updates/updater.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/event.h"
#include "base/process.h"
#include "base/refusal.h"
#include "updates/manifest.h"
#include "updates/open_url.h"
#include "updates/release_settings.h"
#include "updates/version.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace tavrel::updates {

namespace fs = std::filesystem;

// Every field comes from the build's compile-time definitions; an empty UPDATE_FEED makes the
// Updater report STATUS_UNCONFIGURED and makes check do nothing.
Channel Channel::built_in() {
    return Channel{std::string(UPDATE_FEED), std::string(PUBLIC_KEY), std::string(VERSION), PACKAGED};
}

// The installer path together with the release object it was checked against; apply_on_exit reads
// size and sha256 again from this object.
struct Ready {
    fs::path installer;
    json::Object release;
};

// Shared with the check's thread, which may outlive the Updater.
struct Updater::State {
    fs::path folder;
    Channel channel;
    Updater::Notify notify;

    // Guards busy, ready, status, failure and abandoned. folder and channel are set in the
    // constructor before any thread exists, and after that they are only read, without the lock.
    mutable std::mutex lock;
    bool busy = false;
    std::optional<Ready> ready;
    std::string status;
    std::string failure;
    bool abandoned = false;  // the Updater is gone: no more notifications
    // Set by the destructor and passed to read_url and open_url, so that a running check can end
    // its transfer instead of finishing it.
    Event cancel;

    void set_status(const std::string& text) {
        std::lock_guard guard(lock);
        status = text;
    }
    // The callback is copied under the lock so the destructor cannot race with the abandoned test.
    // It is then called outside the lock, because snapshot takes that same lock.
    void notify_now() {
        Updater::Notify callback;
        {
            std::lock_guard guard(lock);
            if (abandoned) return;
            callback = notify;
        }
        // Called without our lock, so that the callback may read the snapshot.
        if (callback) callback();
    }
};

namespace {

void name_this_thread() {
#ifdef _WIN32
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Windows 10 1607 and later; found at run time so that older systems still start.
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
        if (auto set = reinterpret_cast<SetDescription>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription"))))
            set(GetCurrentThread(), L"Tavrel mises à jour");
#else
    pthread_setname_np(pthread_self(), "Tavrel maj");  // at most 15 bytes here
#endif
}

// Downloads `release` to `part`, counting and hashing as it arrives. Stops as soon as
// more bytes than announced come in.
void download(const json::Object& release, const fs::path& part, const Event& cancel) {
    // size and sha256 come from the release that verified_manifest returned; the size bounds the
    // transfer below and also enters the final comparison.
    const auto size = static_cast<std::uint64_t>(*json::as_integer(release.at("size")));
    const std::string expected(release.at("sha256").get_string());
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Impossible de créer le fichier de téléchargement.");

    crypto::Sha256 sha;
    std::uint64_t received = 0;
    bool too_long = false;
    std::string block;
    // Pieces are gathered into blocks of DOWNLOAD_BLOCK bytes (1 MiB) before writing, so the file
    // is written in large chunks whatever size the pieces arrive in.
    block.reserve(DOWNLOAD_BLOCK);
    auto write_block = [&] {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        block.clear();
        return static_cast<bool>(out);
    };
    try {
        open_url(
            std::string(release.at("url").get_string()),
            [&](std::string_view piece) {
                // The count is taken before hashing or storing, so an overlong stream stops at the
                // first piece that crosses the announced size. Returning false asks open_url to
                // stop.
                received += piece.size();
                if (received > size) {
                    too_long = true;
                    return false;
                }
                sha.update(piece);
                while (!piece.empty()) {
                    // Example: a block holding 1,000,000 bytes and a 100,000-byte piece give take
                    // = 48,576. That fills the block to 1,048,576 bytes and it is written; the
                    // next pass starts a new block with the remaining 51,424 bytes.
                    const std::size_t take = std::min(piece.size(), DOWNLOAD_BLOCK - block.size());
                    block.append(piece.substr(0, take));
                    piece.remove_prefix(take);
                    if (block.size() == DOWNLOAD_BLOCK && !write_block()) return false;
                }
                return true;
            },
            &cancel);
    } catch (const std::exception&) {
        // If the transfer ends in an exception after the size was exceeded, it is reported as a
        // size Refusal instead of whatever open_url threw. If open_url instead returns normally,
        // the received != size test below refuses it.
        if (too_long) throw Refusal("Taille inattendue.");
        throw;
    }
    // Writes the last, partial block. The stream is checked again after close because buffered
    // bytes may fail to reach the file only at that point.
    if (!write_block()) throw std::runtime_error("Écriture du téléchargement impossible.");
    out.close();
    if (!out) throw std::runtime_error("Écriture du téléchargement impossible.");
    // Both the exact byte count and the hash must match; a short download fails on the count.
    if (received != size || sha.hex_digest() != expected) throw Refusal("Vérification de la mise à jour échouée.");
}

// Runs on the detached thread and holds its own reference to state. Every outcome ends with busy
// cleared and one notification.
void run_check(const std::shared_ptr<Updater::State>& state) {
    name_this_thread();
    {
        std::lock_guard guard(state->lock);
        // Cleared first, so that last_failure only ever describes this run.
        state->failure.clear();
    }
    try {
        state->set_status(STATUS_SEARCHING);
        state->notify_now();
        const std::string body = read_url(state->channel.feed, MAX_ANNOUNCEMENT_BYTES, &state->cancel);
        const json::Object release = verified_manifest(json::parse(body), state->channel.public_key);
        const std::string announced(release.at("version").get_string());
        // A malformed announced or running version throws Refusal and ends in STATUS_FAILED. An
        // equal or older announcement downloads nothing.
        if (version(announced) <= version(state->channel.version)) {
            state->set_status(STATUS_UP_TO_DATE);
        } else {
            fs::create_directories(state->folder);
            state->set_status("Téléchargement de Tavrel " + announced + "…");
            state->notify_now();
            // The version is digits and dots only: safe in a file name.
            const fs::path part = state->folder / ("Tavrel-Setup-" + announced + ".part");
            const fs::path installer = state->folder / ("Tavrel-Setup-" + announced + ".exe");
            // The download goes to .part and is renamed only after download's checks pass, so the
            // .exe name holds only a file that matched at download time.
            download(release, part, state->cancel);
            fs::rename(part, installer);  // replaces an older file of that name in one step
            // The lock lasts to the end of this block, so ready and STATUS_READY appear together
            // to snapshot.
            std::lock_guard guard(state->lock);
            state->ready = Ready{installer, release};
            state->status = STATUS_READY;
        }
    } catch (const std::exception& e) {
        // The reason stays internal: the user only learns that it can be tried again.
        std::lock_guard guard(state->lock);
        state->status = STATUS_FAILED;
        state->failure = e.what();
    }
    {
        std::lock_guard guard(state->lock);
        // busy is cleared only after all the work, so check cannot start a second thread while
        // this one is still writing files.
        state->busy = false;
    }
    state->notify_now();
}

// The installer, opened for the final check and held open until it has been started.
// On Windows nobody may write to it or replace it meanwhile, so that the bytes checked
// are the bytes started.
class PinnedFile {
public:
    // On Windows, FILE_SHARE_READ alone makes any later open for writing or deletion fail while
    // the handle stays open. Elsewhere it is a plain ifstream and holds no such lock.
    explicit PinnedFile(const fs::path& path) {
#ifdef _WIN32
        handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
#else
        in_.open(path, std::ios::binary);
#endif
    }
    ~PinnedFile() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#endif
    }
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;

    // Size and SHA-256 of the whole content, or nothing when it cannot be read.
    std::optional<std::pair<std::uint64_t, std::string>> measure() {
        crypto::Sha256 sha;
        std::uint64_t total = 0;
        std::string buffer(DOWNLOAD_BLOCK, '\0');
        for (;;) {
            std::size_t got = 0;
#ifdef _WIN32
            DWORD n = 0;
            if (handle_ == INVALID_HANDLE_VALUE ||
                !ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
                return std::nullopt;
            got = n;
#else
            if (!in_.is_open()) return std::nullopt;
            in_.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            got = static_cast<std::size_t>(in_.gcount());
            // With ifstream, zero bytes without end-of-file means a read error, not the end of the
            // file.
            if (got == 0 && !in_.eof()) return std::nullopt;
#endif
            if (got == 0) break;
            total += got;
            sha.update(std::string_view(buffer.data(), got));
        }
        return std::pair{total, sha.hex_digest()};
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    std::ifstream in_;
#endif
};

}  // namespace

Updater::Updater(const fs::path& root, Notify notify) : Updater(root, std::move(notify), Channel::built_in()) {}

Updater::Updater(const fs::path& root, Notify notify, Channel channel) : state_(std::make_shared<State>()) {
    state_->folder = root / "updates";
    state_->channel = std::move(channel);
    state_->notify = std::move(notify);
    // The initial status depends only on whether a feed is configured; check keeps the same test.
    state_->status = state_->channel.feed.empty() ? STATUS_UNCONFIGURED : STATUS_WAITING;
}

// Does not join the thread: it keeps State alive through its own shared_ptr, sees the cancel
// event, and stops notifying.
Updater::~Updater() {
    std::lock_guard guard(state_->lock);
    state_->abandoned = true;
    state_->cancel.set();
}

json::Object Updater::snapshot() const {
    std::lock_guard guard(state_->lock);
    return json::Object{{"version", state_->channel.version},
                        {"configured", !state_->channel.feed.empty()},
                        {"status", state_->status},
                        {"busy", state_->busy},
                        {"ready", state_->ready.has_value()}};
}

void Updater::check() {
    {
        std::lock_guard guard(state_->lock);
        // busy is tested and set under one lock, so two concurrent calls cannot both start a
        // thread.
        if (state_->busy || state_->channel.feed.empty()) return;
        state_->busy = true;
    }
    try {
        // The capture copies the shared_ptr, so the thread owns a reference independent of this
        // Updater.
        std::thread([state = state_] { run_check(state); }).detach();
    } catch (const std::exception&) {
        // Thread creation can throw (std::system_error); busy is released so a later check may try
        // again.
        std::lock_guard guard(state_->lock);
        state_->busy = false;
        state_->status = STATUS_FAILED;
    }
}

std::string Updater::last_failure() const {
    std::lock_guard guard(state_->lock);
    return state_->failure;
}

std::optional<fs::path> Updater::ready_installer() const {
    std::lock_guard guard(state_->lock);
    if (!state_->ready) return std::nullopt;
    return state_->ready->installer;
}

// Copies Ready under the lock and then works without it, since measuring and starting may take
// time. A build that is not packaged never starts anything.
bool Updater::apply_on_exit() {
    std::optional<Ready> ready;
    {
        std::lock_guard guard(state_->lock);
        ready = state_->ready;
    }
    if (!ready || !state_->channel.packaged) return false;
    try {
        // Checked again now: the file may have been changed since it was verified.
        PinnedFile file(ready->installer);
        const auto measured = file.measure();
        if (!measured || measured->first != static_cast<std::uint64_t>(*json::as_integer(ready->release.at("size"))) ||
            measured->second != ready->release.at("sha256").get_string())
            return false;
        // Started while file is still open, so on Windows the bytes just measured cannot be
        // replaced before the start; the handle closes when the try block ends.
        process::start_detached(ready->installer, {"/S", "/AUTOUPDATE"});
        return true;
    } catch (const std::exception&) {
        return false;  // the program is closing: nothing to report to, the next start checks again
    }
}

}  // namespace tavrel::updates
