#pragma once

// The application object of one signed-in user's workspace: its store, knowledge base,
// profile and preferences, the activity state every operation consults, the worker
// threads, and the queue of interface events drained by "sync".
//
// Library target tavrel::workspace (folder workspace, namespace tavrel::workspace).
// One .cpp per concern: state.cpp (construction, events, snapshot, small commands,
// stop, signal loop, close), engine.cpp, chat.cpp, lifecycle.cpp (recording and
// tasks), run.cpp (supervised runs and approvals).
//
// Locks: the gateway's lock, then `lock`, then the store's or the recorder's. Nothing
// slow (HTTP, a process, a window) is done while `lock` is held, except where a command
// is documented to run its synchronous part under it (chat's document search).

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/install_local.h"
#include "ai/local_engine.h"
#include "base/event.h"
#include "base/json.h"
#include "desktop/hooks.h"
#include "desktop/notification.h"
#include "desktop/observation_frame.h"
#include "desktop/signals.h"
#include "desktop/win32_api.h"
#include "knowledge/knowledge.h"
#include "store/store.h"
#include "tasks/recorder.h"
#include "tasks/runner.h"
#include "web/browser_links.h"
#include "web/page_reader.h"
#include "workspace/app_window.h"
#include "workspace/record_cache.h"
#include "workspace/worker.h"

namespace tavrel::updates {
class Updater;
}

namespace tavrel::workspace {

inline constexpr std::size_t EVENT_CAPACITY = 2000;
inline constexpr double SIGNAL_POLL_SECONDS = 0.2;
inline constexpr double ENGINE_WAIT_SECONDS = 190.0;
inline constexpr double ENGINE_POLL_SECONDS = 0.1;
inline constexpr double RUN_WORKER_WAIT_SECONDS = 2.0;
inline constexpr double CHAT_WORKER_WAIT_SECONDS = 3.0;
inline constexpr double PROPOSAL_TOKEN_SECONDS = 300.0;
inline constexpr std::size_t MAX_CHAT_CHARACTERS = 6000;
inline constexpr std::size_t MAX_DOMAIN_NAME = 80;
inline constexpr std::size_t MAX_DOMAIN_NOTES = 30000;
inline constexpr std::size_t TITLE_CHARACTERS = 65;

inline constexpr std::string_view READY_STATUS = "Votre espace est prêt.";
inline constexpr std::string_view ENGINE_BOOTING = "Démarrage du cerveau local…";
inline constexpr std::string_view ENGINE_VERIFICATION = "Mode de vérification";
inline constexpr std::string_view STOP_STATUS = "Arrêt demandé. Aucune nouvelle action ne sera exécutée.";

// What a controller is built with. The defaults are the product's; tests and the
// diagnostic tool replace the parts that reach the outside world.
struct Options {
    // The workspace folder; when absent, TAVREL_DATA_DIR, else LOCALAPPDATA/Tavrel.
    std::optional<std::filesystem::path> data_dir;
    // A workspace with recording hooks, observation frame and approval notification,
    // whose signal loop and engine start-up begin at construction. False makes a
    // verification workspace: no hooks, no windows, no thread started.
    bool hardware = true;
    // The desktop: the simulated one in tests and on Linux, desktop::real_win32() on
    // Windows. Required when `hardware`; without it the screens list is empty.
    desktop::Win32Api* api = nullptr;
    // How public pages are read, for "web_source" and chat research (address policy,
    // resolver, port, trusted authority).
    web::ReaderOptions reader;
    // Opens addresses in the user's browser ("google_search", "open_source"); empty
    // means the system's default browser.
    web::Launcher browser;
    // Where the engine installer fetches the release and unpacks it. The engine's own
    // endpoint and runtime folder are read by the ai module from TAVREL_ENGINE_PORT
    // and TAVREL_ENGINE_DIR.
    ai::InstallSettings install = ai::default_install_settings();
    // How the assistant client reaches the engine; empty means the guarded loopback
    // opener.
    ai::Transport transport;
    // Builds the replay backend of a run; empty means a WindowsBackend on `api`.
    std::function<std::unique_ptr<tasks::Backend>()> backend;

    // The product's options with the overrides the session tool and the gateway read
    // from the environment:
    //   TAVREL_DATA_DIR        the workspace folder (as construction reads it anyway)
    //   TAVREL_WEB_PORT        connect every public-page request to this port
    //   TAVREL_WEB_LOOPBACK    "1": resolve every host to 127.0.0.1 and allow loopback
    //                          addresses (local test servers standing in for the web)
    //   TAVREL_WEB_CA_FILE     trust only this certificate authority for public pages
    //   TAVREL_RELEASE_URL     the engine release folder the installer downloads from
    //   TAVREL_RELEASE_CA_FILE trust only this authority for that download
    //   TAVREL_BROWSER_LOG     append each address to this file instead of opening a
    //                          browser
    static Options from_environment();
};

// A value written as a whole by one thread and read by others.
template <class T>
class Shared {
public:
    explicit Shared(T value = {}) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard<std::mutex> hold(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

// An authorisation issued with a chat proposal: it lets one execution of exactly these
// tasks start without an explicit confirmation in "pro" mode, until `expires`.
struct ProposalToken {
    std::vector<std::string> task_ids;
    double expires = 0.0;  // on the monotonic clock, seconds
};

// The approval the run worker waits for.
struct PendingApproval {
    std::string token;
    Event decided;
    std::atomic<bool> allowed{false};
};

class Controller {
public:
    explicit Controller(Options options = {});
    // Closes the controller if the owner did not, then joins every worker.
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // ---- Events, state, small commands ----------------------------------------------
    // Appends {type: kind, payload...} to the queue unless closed; the oldest event is
    // dropped when EVENT_CAPACITY are waiting.
    void emit(std::string_view kind, json::Object payload = {});
    // Replaces the status when `text` is non-empty, then emits "state".
    void changed(std::string_view text = "");
    // {events: [...]}: every queued event, oldest first; the queue is left empty.
    json::Object sync();
    json::Object snapshot();
    // {actions, events, active}, read under the recorder's lock only.
    json::Object observation_stats() const;
    bool manage_conversation(const json::Object& data);
    bool set_security_mode(const json::Value& mode);
    bool save_domain(const json::Object& data);
    json::Object web_source(const json::Object& data);
    json::Object import_document(const json::Object& data);
    // At most 20 SearchHits for `query` within `document_ids` (empty: every document).
    json::Array search_documents(std::string_view query, const std::vector<std::string>& document_ids);
    bool google_search(const std::string& query);
    bool open_source(const std::string& url);
    bool stop();
    void close();

    // ---- Engine supervision (engine.cpp) --------------------------------------------
    void start_engine(bool allow_chat = false);
    // Starts start_engine() on a background thread and returns at once.
    void restart_engine();
    // Fails with the text the chat shows; returns quietly when the chat was cancelled
    // or the controller closed while waiting.
    void ensure_engine();
    bool install_ai();
    bool set_model(const json::Value& model);

    // ---- Chat (chat.cpp) ------------------------------------------------------------
    // true, or {proposal} when the message matched a learned task or workflow.
    json::Value chat(const json::Value& text, const std::vector<std::string>& document_ids);

    // ---- Recording and task lifecycle (lifecycle.cpp) --------------------------------
    bool start_record(const json::Object& execution);
    bool finish_record();
    json::Object analyze(const json::Object& data);
    json::Object save_task(const json::Object& data);
    void discard_draft();
    json::Object delete_task(const json::Object& data);
    json::Object task_detail(std::string_view task_id);
    bool validate_task(const json::Object& data);
    bool save_workflow(const json::Object& data);
    bool delete_workflow(const json::Object& data);

    // ---- Supervised run (run.cpp) ---------------------------------------------------
    bool run(const json::Object& data);
    // The runner's approval callback; `index` counts from 0.
    bool approve(std::size_t index, std::size_t count, const json::Object& step);
    bool decide(const json::Object& data);

    // ---- Attached by the gateway after construction ------------------------------------
    void attach_account(std::optional<json::Object> public_account);
    void attach_window(AppWindow* app_window) { window.store(app_window); }
    void attach_updater(updates::Updater* attached) { updater.store(attached); }

    // ---- Shared helpers ---------------------------------------------------------------
    // "idle" or "draft": the activities every guard accepts.
    bool idle_or_draft() const;
    // A copy (default heap) of the preferences, and their save (the stored record
    // becomes the preferences).
    json::Object preferences_copy() const;
    void save_preferences(json::Object changed_preferences);
    // A record of `kind` with that `id`, copied to the default heap; none when absent.
    std::optional<json::Object> find_record(std::string_view kind, std::string_view id);
    // The current DisplayEntry list; empty without a desktop.
    json::Array display_entries();
    void minimize_window();
    // Failures are ignored: the window may be gone.
    void restore_window();
    const Options& options() const { return options_; }

    // ---- Fields ------------------------------------------------------------------------
    // Set at construction and never reassigned.
    const std::filesystem::path data_dir;
    store::Store store;
    knowledge::Knowledge knowledge;
    // Re-entrant: a state change made under it ends with `changed`, which takes it
    // again to queue the event.
    mutable std::recursive_mutex lock;

    // Under `lock`.
    json::Object profile;
    json::Object preferences;
    std::deque<json::Object> events;
    std::optional<json::Object> draft;
    std::map<std::string, std::string> tested_versions;  // task id → fingerprint
    std::map<std::string, ProposalToken> proposal_tokens;
    json::Object record_config;  // {layout, execution} of the last recording start
    json::Object last_metrics;
    std::string active_chat;
    std::shared_ptr<PendingApproval> approval;
    std::optional<json::Object> account;

    // Flags shared with other threads.
    Event closed;
    std::shared_ptr<Event> stop_event = std::make_shared<Event>();
    Event chat_cancel;

    tasks::Recorder recorder;
    desktop::SignalQueue signals;
    std::unique_ptr<desktop::Hooks> hooks;
    ai::LocalEngine engine;
    std::unique_ptr<desktop::ObservationFrame> observer;
    std::unique_ptr<desktop::ApprovalNotification> notification;
    std::atomic<AppWindow*> window{nullptr};
    std::atomic<updates::Updater*> updater{nullptr};

    // Read by any thread, each written as a whole value.
    Shared<std::string> status{std::string(READY_STATUS)};
    Shared<std::string> engine_status;
    Shared<std::string> research_status;
    Shared<std::string> activity{std::string("idle")};
    std::atomic<bool> ready{false};
    std::atomic<bool> starting{false};
    std::atomic<bool> chat_busy{false};
    const bool hardware;

    // Workers. Each is joined by the destructor; `close` waits on them with bounds.
    Worker signal_worker;
    Worker chat_worker;
    Worker run_worker;
    Worker countdown_worker;
    Worker install_worker;

private:
    // The prepared run handed to the run worker.
    struct RunPlan {
        std::vector<std::string> task_ids;  // in run order, repeats kept
        json::Object tasks;                 // task id → record loaded at the start
        std::vector<json::Object> steps;    // prepared
        bool test_mode = true;
        std::string domain_id;
        std::string chat_id;
    };
    // What the chat worker needs from the synchronous part of `chat`.
    struct ChatJob {
        std::string text;
        json::Object context;       // the ChatContext
        json::Object conversation;  // loaded under the lock, saved by the worker
        bool research = false;
        std::vector<std::string> document_ids;
    };

    static std::filesystem::path resolve_data_dir(const Options& options);
    void signal_loop();
    void handle_signal(const desktop::Signal& signal);
    void install_worker_main();
    void chat_worker_main(ChatJob job);
    void countdown();
    void run_worker_main(RunPlan plan);
    // Engine start-ups launched in the background; pruned as they end.
    void launch_engine_start();
    std::string conversation_title(const json::Object& conversation) const;
    json::Object new_conversation();

    Options options_;
    // What `approve` needs of the run under way, set under `lock` when the run starts:
    // its tasks as loaded then (task id → record) and whether it is a test.
    std::shared_ptr<const json::Object> run_tasks_;
    bool run_test_mode_ = true;
    // The snapshot's task cards and conversation titles, rebuilt only for rows written
    // since the last snapshot.
    std::unique_ptr<RecordCache> task_cards_;
    std::unique_ptr<RecordCache> conversation_titles_;
    std::mutex engine_workers_lock_;
    std::vector<std::unique_ptr<Worker>> engine_workers_;
};

}  // namespace tavrel::workspace
