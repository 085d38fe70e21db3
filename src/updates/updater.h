#pragma once

// The self-update: a background check reads the signed announcement, downloads a
// newer installer into `updates/` under the data root while counting and hashing it,
// and keeps it ready; `apply_on_exit` starts it, checked once more, when the program
// ends. Progress is one status text for the interface.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

namespace tavrel::updates {

inline constexpr const char* STATUS_UNCONFIGURED = "Canal de publication à configurer.";
inline constexpr const char* STATUS_WAITING = "Vérification automatique au démarrage.";
inline constexpr const char* STATUS_SEARCHING = "Recherche d’une nouvelle version…";
inline constexpr const char* STATUS_UP_TO_DATE = "Tavrel est à jour.";
inline constexpr const char* STATUS_READY = "Mise à jour prête : elle sera installée à la fermeture de Tavrel.";
inline constexpr const char* STATUS_FAILED = "La mise à jour n’a pas pu être vérifiée. Vous pouvez réessayer.";
inline constexpr std::size_t DOWNLOAD_BLOCK = 1'048'576;

// Where announcements come from and what the program is. The built-in channel is the
// build's release settings; tests give a loopback server, their own key and version.
struct Channel {
    std::string feed;
    std::string public_key;  // 64 hexadecimal characters
    std::string version;     // the running program's version
    bool packaged = false;   // a downloaded installer may be started at exit

    static Channel built_in();
};

class Updater {
public:
    using Notify = std::function<void()>;

    explicit Updater(const std::filesystem::path& root, Notify notify = {});
    Updater(const std::filesystem::path& root, Notify notify, Channel channel);
    // Does not wait for a running check: it is cancelled and ends on its own thread,
    // without notifying any more.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // {version, configured, status, busy, ready}
    json::Object snapshot() const;

    // Starts one background check unless one is running or no channel is configured;
    // returns at once.
    void check();

    // Starts the verified installer with /S /AUTOUPDATE, detached and without a
    // window, when the program runs as the packaged application and the file still
    // has the announced size and SHA-256. True when it was started.
    bool apply_on_exit();

    // Why the last check failed, for the log: never shown to the user. Empty when it
    // did not fail.
    std::string last_failure() const;

    // The path of the verified installer waiting, if any.
    std::optional<std::filesystem::path> ready_installer() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::updates
