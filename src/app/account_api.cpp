/*
 * Implements the account gateway. invoke takes the reentrant lock, treats non-object data as an
 * empty object and passes it to State::handle. handle answers sign-in, registration, the
 * start-screen snapshot, sync, window and update commands itself, and forwards everything else to
 * a workspace::Api built over the signed-in account's controller. State keeps user and controller
 * in step through sign_in and sign_out. The updater's callback reaches the controller only through
 * UpdateTarget, held by a weak pointer, so notifications never take the gateway lock and are
 * dropped once State is gone. Any exception from a command becomes a failure envelope.
 */
#include "app/account_api.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "accounts/accounts.h"
#include "app/legacy_import.h"
#include "base/refusal.h"
#include "updates/updater.h"
#include "workspace/api.h"
#include "workspace/app_window.h"
#include "workspace/controller.h"

namespace tavrel::app {

namespace fs = std::filesystem;

namespace {

// User-facing sentences thrown as Refusal by the checks below.
constexpr const char* SIGN_OUT_FIRST = "Déconnectez-vous avant de changer de compte.";
constexpr const char* SIGN_IN_FIRST = "Connectez-vous pour accéder à votre espace.";
constexpr const char* CANNOT_PROTECT =
    "Windows ne peut pas protéger la connexion. Votre compte est enregistré : reconnectez-vous en décochant Rester "
    "connecté.";
constexpr const char* FINISH_BEFORE_LOGOUT = "Terminez l’activité en cours avant de vous déconnecter.";

// Both envelope shapes are answered to the page: ok true with the command's data here, ok false
// with an error sentence in failure below.
json::Object success(json::Value data) {
    json::Object envelope;
    envelope["ok"] = true;
    envelope["data"] = std::move(data);
    return envelope;
}

json::Object failure(std::string_view message) {
    json::Object envelope;
    envelope["ok"] = false;
    envelope["error"] = message;
    return envelope;
}

}  // namespace

// The controller the updater's notification reaches. It lives apart from the gateway's
// lock: the update thread may notify at any moment, including while a command holds
// that lock for seconds, and must neither wait for it nor outlive what it points at.
struct UpdateTarget {
    std::mutex lock;
    std::shared_ptr<workspace::Controller> controller;

    void notify() {
        // The pointer is copied under the lock and changed() is called outside it. A slow
        // notification therefore never blocks set(), and the controller stays alive for the call
        // even if sign_out replaces it meanwhile.
        std::shared_ptr<workspace::Controller> current;
        {
            std::lock_guard guard(lock);
            current = controller;
        }
        if (current) current->changed();
    }
    void set(std::shared_ptr<workspace::Controller> next) {
        std::lock_guard guard(lock);
        controller = std::move(next);
    }
};

struct AccountApi::State {
    State(const fs::path& root, bool hardware, workspace::Options base_options)
        : root(root),
          hardware(hardware),
          base_options(std::move(base_options)),
          accounts(root),
          target(std::make_shared<UpdateTarget>()),
          updater(root, [weak = std::weak_ptr<UpdateTarget>(target)] {
              // Once State and its target are destroyed, lock() yields null and the notification
              // is dropped instead of reaching freed memory.
              if (auto alive = weak.lock()) alive->notify();
          }) {}

    fs::path root;
    bool hardware;
    workspace::Options base_options;
    std::recursive_mutex lock;
    accounts::Accounts accounts;
    std::optional<accounts::PublicAccount> user;
    std::shared_ptr<workspace::Controller> controller;
    workspace::AppWindow* window = nullptr;
    // Must stay declared before updater: members are initialised in declaration order, and the
    // updater's callback captures target.
    std::shared_ptr<UpdateTarget> target;
    updates::Updater updater;
    bool closed = false;

    // Each account gets its own folder, root/users/<account id>. The new controller receives the
    // current window (possibly null) and the shared updater before it is published through
    // sign_in.
    std::shared_ptr<workspace::Controller> open_workspace(const accounts::PublicAccount& account) {
        workspace::Options options = base_options;
        options.data_dir = root / "users" / account.id;
        options.hardware = hardware;
        auto opened = std::make_shared<workspace::Controller>(std::move(options));
        opened->attach_account(account.to_object());
        opened->attach_window(window);
        opened->attach_updater(&updater);
        return opened;
    }

    void sign_in(const accounts::PublicAccount& account, std::shared_ptr<workspace::Controller> opened) {
        user = account;
        controller = std::move(opened);
        target->set(controller);
    }

    // The update target is detached first so no notification reaches a closing controller.
    // controller and user are cleared before close(), so the state already reads as signed out
    // even if close() throws.
    void sign_out() {
        target->set(nullptr);
        auto closing = std::move(controller);
        controller.reset();
        user.reset();
        if (closing) closing->close();
    }

    // Signs in without a password only when nobody is signed in and the accounts store returns a
    // remembered account.
    void restore_session() {
        if (user) return;
        const auto account = accounts.remembered();
        if (!account) return;
        sign_in(*account, open_workspace(*account));
    }

    // "register" and "login": the account operation first (its refusals are the
    // command's), then the workspace, then the remembered session as asked.
    void enter(bool registering, const json::Object& data) {
        if (user) throw Refusal(SIGN_OUT_FIRST);
        const accounts::PublicAccount account = registering ? accounts.register_account(data) : accounts.login(data);
        auto opened = open_workspace(account);
        // If saving the starting domain or the remember choice fails, the new workspace is closed
        // and the error propagates. A failed register or login thus leaves nobody signed in, even
        // though a registered account already exists by then.
        try {
            if (registering) {
                json::Object domain;
                domain["name"] = account.domain;
                domain["notes"] = "Entreprise : " + account.company;
                opened->save_domain(domain);
            }
            remember_as_asked(account, data);
        } catch (...) {
            opened->close();
            throw;
        }
        sign_in(account, std::move(opened));
    }

    // Only the boolean true keeps the user signed in; anything else also ends a session
    // remembered before.
    void remember_as_asked(const accounts::PublicAccount& account, const json::Object& data) {
        const json::Value* remember = json::find(data, "remember");
        // For example, "remember": "yes" or 1 forgets the session just like false or an absent
        // field.
        if (!remember || !remember->is_bool() || !remember->get_bool()) {
            accounts.forget();
            return;
        }
        try {
            accounts.remember(account);
        } catch (const std::system_error&) {
            throw Refusal(CANNOT_PROTECT);
        }
    }

    void logout() {
        // Refused while the workspace is busy, a chat reply is running or the workspace is still
        // starting. The session is forgotten before signing out, so the next snapshot does not
        // restore it.
        if (!controller->idle_or_draft() || controller->chat_busy || controller->starting)
            throw Refusal(FINISH_BEFORE_LOGOUT);
        accounts.forget();
        sign_out();
    }

    void change_password(const json::Object& data) {
        // Read before the change, so only a session that was remembered is stored again
        // afterwards; one never remembered stays forgotten.
        const bool stayed_signed_in = accounts.remembered().has_value();
        accounts.change_password(*user, data);
        if (!stayed_signed_in) return;
        try {
            accounts.remember(*user);
        } catch (const std::system_error&) {
            // The new password is in force; only staying signed in could not be kept.
            throw Refusal(CANNOT_PROTECT);
        }
    }

    void update_account(const json::Object& data) {
        const accounts::PublicAccount updated = accounts.update_profile(*user, data);
        // user is replaced only after update_profile returns, and the controller gets the same
        // updated account.
        user = updated;
        controller->attach_account(updated.to_object());
    }

    // Does nothing before set_window. Any method other than close and minimize toggles fullscreen;
    // handle sends only maximize here. Always returns null data.
    json::Value window_command(std::string_view method) {
        if (window) {
            if (method == "close")
                window->destroy();
            else if (method == "minimize")
                window->minimize();
            else
                window->toggle_fullscreen();
        }
        return nullptr;
    }

    json::Object handle(std::string_view method, const json::Object& data) {
        if (method == "snapshot") {
            // A remembered session is tried first, so the first snapshot can open straight into
            // the workspace. Without a user, only the start screen's two flags are returned.
            restore_session();
            if (!user) {
                json::Object start;
                start["authenticated"] = false;
                start["has_accounts"] = accounts.has_accounts();
                return success(std::move(start));
            }
            return workspace::Api(*controller).invoke(method, data);
        }
        if (method == "check_updates") {
            updater.check();
            return success(true);
        }
        if (method == "sync") {
            // Without a user, sync answers an empty event list instead of a refusal, so the page
            // can poll before sign-in.
            if (!user) {
                json::Object empty;
                empty["events"] = json::Array();
                return success(std::move(empty));
            }
            return workspace::Api(*controller).invoke(method, data);
        }
        if (method == "close" || method == "minimize" || method == "maximize") return success(window_command(method));
        if (method == "register" || method == "login") {
            enter(method == "register", data);
            return success(true);
        }
        // These four need a signed-in user but are handled by the gateway rather than the
        // workspace command table.
        if (method == "logout" || method == "change_password" || method == "update_account" ||
            method == "import_legacy") {
            if (!user) throw Refusal(SIGN_IN_FIRST);
            if (method == "logout")
                logout();
            else if (method == "change_password")
                change_password(data);
            else if (method == "update_account")
                update_account(data);
            else
                import_legacy(root, accounts, *user, *controller, data);
            return success(true);
        }
        // Everything else belongs to the workspace and requires a user.
        if (!user) throw Refusal(SIGN_IN_FIRST);
        return workspace::Api(*controller).invoke(method, data);
    }
};

AccountApi::AccountApi(const fs::path& root, bool hardware, workspace::Options base_options)
    : state_(std::make_shared<State>(root, hardware, std::move(base_options))) {
    // One update check starts at construction only when hardware is set.
    if (hardware) state_->updater.check();
}

AccountApi::~AccountApi() {
    try {
        close();
    } catch (...) {
        // A destructor has nobody to tell; close() itself reports to the program entry.
    }
}

void AccountApi::restore_session() {
    std::lock_guard guard(state_->lock);
    if (state_->closed) return;
    state_->restore_session();
}

json::Object AccountApi::invoke(std::string_view method, const json::Value& data) {
    // The lock is held for the whole command. Because it is reentrant, a call back into the
    // gateway on the same thread does not deadlock, while other threads wait their turn.
    std::lock_guard guard(state_->lock);
    try {
        // After close(), commands are refused instead of reaching a closed database.
        if (state_->closed) throw Refusal("Tavrel se ferme.");
        static const json::Object EMPTY;
        const json::Object& fields = data.is_object() ? data.get_object() : EMPTY;
        return state_->handle(method, fields);
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("Erreur inattendue.");
    }
}

void AccountApi::set_window(workspace::AppWindow* window) {
    std::lock_guard guard(state_->lock);
    state_->window = window;
    // The open workspace, if any, is updated too; later ones get the window from open_workspace.
    if (state_->controller) state_->controller->attach_window(window);
}

void AccountApi::close() {
    std::lock_guard guard(state_->lock);
    if (state_->closed) return;
    // closed is set before sign_out so a throwing close is not retried. The accounts database is
    // closed on both paths.
    state_->closed = true;
    try {
        state_->sign_out();
    } catch (...) {
        state_->accounts.close();
        throw;
    }
    state_->accounts.close();
}

updates::Updater& AccountApi::updater() {
    return state_->updater;
}

}  // namespace tavrel::app
