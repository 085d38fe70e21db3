#pragma once

// The account gateway: the one object behind the page's `invoke(method, data)`. It
// answers what makes sense without a signed-in user (sign-in, registration, the start
// screen's snapshot, window buttons, update checks), keeps the signed-in account and
// that account's workspace (root/users/<account id>), and hands every other command
// to the workspace's command table. Commands run one at a time under one reentrant
// lock, "sync" polling included.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/json.h"

namespace tavrel::updates {
class Updater;
}
namespace tavrel::workspace {
class AppWindow;
struct Options;
}  // namespace tavrel::workspace

namespace tavrel::app {

class AccountApi {
public:
    // Opens root/accounts.sqlite3 and creates the updater; with `hardware`, starts one
    // update check. Every workspace opened later is built from a copy of
    // `base_options` with its own data folder and this `hardware` flag.
    AccountApi(const std::filesystem::path& root, bool hardware, workspace::Options base_options);
    ~AccountApi();  // closes what close() would
    AccountApi(const AccountApi&) = delete;
    AccountApi& operator=(const AccountApi&) = delete;

    // Signs in the account of a valid remembered session when nobody is signed in.
    void restore_session();

    // {"ok": true, "data": …} or {"ok": false, "error": French sentence}; never throws.
    // `data` that is absent (null) or not an object counts as an empty object.
    json::Object invoke(std::string_view method, const json::Value& data);

    // The application window, once it exists; null for none. Passed to every
    // workspace opened from then on (and to the one open now).
    void set_window(workspace::AppWindow* window);

    // Closes the open workspace, if any, then the accounts database. Idempotent.
    void close();

    // For the program's end: `apply_on_exit` after close().
    updates::Updater& updater();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The only object the web view exposes to the page: it forwards `invoke` and nothing
// else, the gateway itself staying out of the page's reach.
class AccountBridge {
public:
    explicit AccountBridge(AccountApi& gateway) : gateway_(gateway) {}
    json::Object invoke(std::string_view method, const json::Value& data) { return gateway_.invoke(method, data); }

private:
    AccountApi& gateway_;
};

}  // namespace tavrel::app
