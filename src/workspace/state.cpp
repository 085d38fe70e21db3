// Construction, the event queue, the snapshot, the small commands, stop, the signal
// loop and close.

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "base/http.h"
#include "base/ids.h"
#include "base/refusal.h"
#include "base/text.h"
#include "desktop/context.h"
#include "store/workspace.h"
#include "tasks/learning.h"
#include "tasks/task_model.h"
#include "updates/updater.h"
#include "web/search_links.h"
#include "workspace/controller.h"

namespace tavrel::workspace {
namespace {

// Holds the workspace controller's shared state: it picks the data folder from options or the
// environment, opens the store and knowledge base, brings stored tasks up to the current learning
// version, builds record caches and loads preferences with safe defaults. With hardware, it also
// starts desktop hooks, the observation frame, the approval notification, the signal thread and
// the engine. Commands take the recursive lock, save preferences and then call changed, which
// queues a "state" event. That queue is bounded; emit fills it and sync drains it. snapshot copies
// the locked fields first and does the slower reads afterwards. close runs stop, shuts the
// windows, sets closed and then waits for workers before closing the engine, the store and the
// caches.
std::string network_failure(const http::Error& e) {
    std::string sentence;
    switch (e.kind()) {
        case http::Error::Kind::Resolve:
            sentence = "Adresse introuvable : vérifiez le nom du site et la connexion Internet.";
            break;
        case http::Error::Kind::Timeout: sentence = "Le site ne répond pas à temps. Réessayez plus tard."; break;
        case http::Error::Kind::Tls: sentence = "La connexion sécurisée avec ce site a échoué."; break;
        default: sentence = "Connexion au site impossible."; break;
    }
    return sentence + " (" + e.what() + ")";
}

// The only accepted security modes; a missing value, a non-string or any other string counts as
// unknown.
constexpr std::string_view SECURITY_MODES[] = {"restricted", "standard", "pro"};

// Returns false for null or a non-string, so the result of json::find can be passed straight in
// for a preference that may be absent.
bool known_security_mode(const json::Value* mode) {
    if (mode == nullptr || !mode->is_string()) return false;
    for (std::string_view known : SECURITY_MODES)
        if (mode->as_string() == known) return true;
    return false;
}

// An unset variable becomes an empty string, so every caller treats unset and set-but-empty the
// same way.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string_view id_of(const json::Object& record) {
    return json::text_view(record, "id");
}

// Takes the records by value and moves each one into the array, so snapshot hands store listings
// over without copying them again.
json::Array as_array(std::vector<json::Object> records) {
    json::Array out;
    out.reserve(records.size());
    for (auto& record : records) out.emplace_back(std::move(record));
    return out;
}

}  // namespace

// ---- Options -------------------------------------------------------------------------

Options Options::from_environment() {
    // Every variable is optional; an unset or empty one leaves the default from Options in place.
    Options options;
    if (std::string dir = environment("TAVREL_DATA_DIR"); !dir.empty()) options.data_dir = std::filesystem::path(dir);
    if (std::string port = environment("TAVREL_WEB_PORT"); !port.empty()) {
        int number = 0;
        // The whole string must parse and lie in 1..65535. For example, "8080x" stops early and
        // fails the end check, "0" or "70000" fail the range check, and a number too large for int
        // sets an error.
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (error != std::errc() || end != port.data() + port.size() || number <= 0 || number > 65535)
            throw Refusal("TAVREL_WEB_PORT doit être un numéro de port.");
        options.reader.connect_port = number;
    }
    if (environment("TAVREL_WEB_LOOPBACK") == "1") {
        options.reader.policy = [](const std::string& address) {
            return web::is_loopback_address(address) || web::is_public_address(address);
        };
        options.reader.resolver = [](const std::string&, int) { return std::vector<std::string>{"127.0.0.1"}; };
    }
    if (std::string ca = environment("TAVREL_WEB_CA_FILE"); !ca.empty()) options.reader.ca_file = ca;
    if (std::string url = environment("TAVREL_RELEASE_URL"); !url.empty()) options.install.release_url = url;
    if (std::string ca = environment("TAVREL_RELEASE_CA_FILE"); !ca.empty()) options.install.ca_file = ca;
    if (std::string log = environment("TAVREL_BROWSER_LOG"); !log.empty()) {
        // Instead of opening a browser, each URL is appended to the log file on its own line. The
        // path is captured by value, and the result reports whether the stream is still good after
        // the write.
        options.browser = [log](const std::string& url) {
            std::ofstream out(log, std::ios::app | std::ios::binary);
            out << url << '\n';
            return static_cast<bool>(out);
        };
    }
    return options;
}

// ---- Construction --------------------------------------------------------------------

std::filesystem::path Controller::resolve_data_dir(const Options& options) {
    // Precedence is the explicit option, then TAVREL_DATA_DIR, then LOCALAPPDATA/Tavrel, then
    // HOME/.local/share/Tavrel; with none of these set, construction is refused.
    if (options.data_dir) return *options.data_dir;
    if (std::string dir = environment("TAVREL_DATA_DIR"); !dir.empty()) return dir;
    if (std::string local = environment("LOCALAPPDATA"); !local.empty()) return std::filesystem::path(local) / "Tavrel";
    // Linux development runs have no LOCALAPPDATA; keep the same layout under the
    // user's data folder.
    if (std::string home = environment("HOME"); !home.empty())
        return std::filesystem::path(home) / ".local" / "share" / "Tavrel";
    throw Refusal("Dossier de données introuvable : définissez TAVREL_DATA_DIR.");
}

// store and knowledge are built from data_dir, and options is read before it is moved into
// options_, so this initialization order has to stay the same in the member declarations.
Controller::Controller(Options options)
    : data_dir(resolve_data_dir(options)),
      store(data_dir / "tavrel.sqlite3"),
      knowledge(store, data_dir),
      hardware(options.hardware),
      options_(std::move(options)) {
    // Hooks, the observer and the notification all dereference options_.api, so a hardware
    // workspace without a desktop is refused before anything starts.
    if (hardware && options_.api == nullptr)
        throw std::invalid_argument("A workspace with hardware needs a desktop (Options::api).");

    profile = store::initialize_assistant(store);
    json::detach(profile);

    // A task with no learning_version, or a different one, is reinterpreted and saved once here.
    // Tasks already at tasks::LEARNING_VERSION are skipped, so a restart does no extra work.
    for (const json::Object& task : store.list("task")) {
        const json::Value* version = json::find(task, "learning_version");
        if (version != nullptr && json::as_integer(*version) == tasks::LEARNING_VERSION) continue;
        store.save("task", tasks::interpret_demonstration(task));
    }

    // Each cache is tied to the store file and a record kind and keeps a projection of each
    // record: a task card for tasks, and an id and title for conversations.
    task_cards_ = std::make_unique<RecordCache>(
        store.path(), "task", [](const json::Object& task) { return json::Value(tasks::task_card(task)); });
    conversation_titles_ =
        std::make_unique<RecordCache>(store.path(), "conversation", [this](const json::Object& conversation) {
            return json::Value(json::Object{{"id", id_of(conversation)}, {"title", conversation_title(conversation)}});
        });

    // Only the first desktop_settings record is used; if there is none, preferences start with the
    // id "desktop" and the fast model.
    if (auto listed = store.list("desktop_settings"); !listed.empty()) {
        preferences = json::detached(listed.front());
    } else {
        preferences = json::Object{{"id", "desktop"}, {"model", ai::FAST_MODEL}};
    }
    // A missing, non-string or disallowed model is reset to FAST_MODEL, and an unknown security
    // mode to "standard". These fixes stay in memory until the next save_preferences.
    const json::Value* model = json::find(preferences, "model");
    if (model == nullptr || !model->is_string() || !ai::allowed_model(model->as_string()))
        preferences["model"] = ai::FAST_MODEL;
    if (!known_security_mode(json::find(preferences, "security_mode"))) preferences["security_mode"] = "standard";

    // Without hardware, the status starts at ENGINE_VERIFICATION and the engine is never launched
    // from here.
    engine_status.set(std::string(hardware ? ENGINE_BOOTING : ENGINE_VERIFICATION));
    if (hardware) hooks = std::make_unique<desktop::Hooks>(*options_.api, recorder, signals, stop_event);

    if (auto drafts = store.list("draft"); !drafts.empty()) draft = json::detached(drafts.front());

    // The active conversation is the one named by conversation_id if it still exists, otherwise
    // the first listed, otherwise a new one for the profile's domain. For example, with the
    // preference "b" and conversations a and b, "b" is chosen; with only a, "a" is chosen.
    const auto conversations = store.list("conversation");
    const std::string wanted = json::text(preferences, "conversation_id");
    for (const json::Object& conversation : conversations)
        if (!wanted.empty() && id_of(conversation) == wanted) active_chat = wanted;
    if (active_chat.empty() && !conversations.empty()) active_chat = std::string(id_of(conversations.front()));
    if (active_chat.empty()) {
        const json::Object created = store::conversation(store, json::text(profile, "domain_id"));
        active_chat = std::string(id_of(created));
    }

    if (hardware) {
        // The frame pulls fresh recorder counts through observation_stats whenever it asks,
        // instead of holding a copy.
        observer = std::make_unique<desktop::ObservationFrame>(*options_.api, [this] { return observation_stats(); });
        notification =
            std::make_unique<desktop::ApprovalNotification>(*options_.api, [this](const json::Object& decision) {
                // Called on the notification's window thread, which must outlive any
                // failure of the decision.
                try {
                    decide(decision);
                } catch (const std::exception&) {
                }
            });
        // The signal thread and the engine start last, once active_chat, preferences and the
        // windows they rely on are set.
        signal_worker.start([this] { signal_loop(); });
        launch_engine_start();
    }
}

// close ends the activity first; every worker is then joined so none is still running while
// members are destroyed. The engine workers are cleared under their own lock.
Controller::~Controller() {
    close();
    signal_worker.join();
    countdown_worker.join();
    chat_worker.join();
    run_worker.join();
    install_worker.join();
    std::lock_guard<std::mutex> hold(engine_workers_lock_);
    engine_workers_.clear();
}

// ---- Events --------------------------------------------------------------------------

void Controller::emit(std::string_view kind, json::Object payload) {
    // Once closed, events are dropped without any error.
    if (closed.is_set()) return;
    json::Object event;
    event.reserve(payload.size() + 1);
    // "type" is written first, so a payload member that is also named "type" overwrites the kind.
    event["type"] = kind;
    for (auto& member : payload) event[member.key()] = std::move(member.value());
    std::lock_guard<std::recursive_mutex> hold(lock);
    // At EVENT_CAPACITY the oldest event is dropped, so a client that stops calling sync loses its
    // earliest events and keeps the newest ones.
    if (events.size() >= EVENT_CAPACITY) events.pop_front();
    events.push_back(std::move(event));
}

// Empty text leaves the status as it is and only queues a "state" event.
void Controller::changed(std::string_view text) {
    if (!text.empty()) status.set(std::string(text));
    emit("state");
}

json::Object Controller::sync() {
    // Events are moved out and the queue is cleared under the same lock, so each event is returned
    // by exactly one sync call.
    json::Array drained;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        drained.reserve(events.size());
        for (auto& event : events) drained.emplace_back(std::move(event));
        events.clear();
    }
    return json::Object{{"events", std::move(drained)}};
}

// ---- Snapshot ------------------------------------------------------------------------

json::Object Controller::observation_stats() const {
    // The counts are cast to int64 because that is the integer type the JSON object takes here.
    const tasks::Recorder::Statistics stats = recorder.statistics();
    return json::Object{{"actions", static_cast<std::int64_t>(stats.steps)},
                        {"events", static_cast<std::int64_t>(stats.events)},
                        {"active", stats.active}};
}

// The title is the first user message's text, shortened by text::prefix to TITLE_CHARACTERS. A
// user message whose text is not a string gives an empty title; with no user message at all, the
// default title is returned.
std::string Controller::conversation_title(const json::Object& conversation) const {
    if (const json::Array* messages = json::array(conversation, "messages")) {
        for (const json::Value& message : *messages) {
            if (!message.is_object()) continue;
            const json::Object& fields = message.as_object();
            const json::Value* role = json::find(fields, "role");
            if (role == nullptr || !role->is_string() || role->as_string() != "user") continue;
            const json::Value* text = json::find(fields, "text");
            const std::string_view words =
                text != nullptr && text->is_string() ? std::string_view(text->as_string()) : "";
            return text::prefix(words, TITLE_CHARACTERS);
        }
    }
    return "Nouvelle conversation";
}

// Shared fields are copied under the lock, and the store, knowledge and cache reads then run
// without it, so the result can pair those copies with records saved a moment later.
json::Object Controller::snapshot() {
    json::Object profile_now, preferences_now, metrics;
    std::optional<json::Object> account_now, draft_now;
    std::string chat_id;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        profile_now = profile;
        preferences_now = preferences;
        metrics = last_metrics;
        account_now = account;
        draft_now = draft;
        chat_id = active_chat;
    }
    const std::string domain_id = json::text(profile_now, "domain_id");

    json::Object out;
    out.reserve(21);
    out["authenticated"] = true;
    out["account"] = account_now ? json::Value(std::move(*account_now)) : json::Value();
    out["profile"] = profile_now;

    auto domains = store.list("domain");
    json::Value domain;
    // When no domain matches the profile's domain_id, "domain" is null, while "domains" still
    // lists them all.
    for (const json::Object& record : domains)
        if (id_of(record) == domain_id) domain = record;
    out["domain"] = std::move(domain);
    out["domains"] = as_array(std::move(domains));
    out["documents"] = as_array(knowledge.list());
    // The updater pointer is loaded once, so the null check and the call use the same value.
    updates::Updater* attached = updater.load();
    out["updates"] = attached != nullptr ? json::Value(attached->snapshot()) : json::Value();

    out["tasks"] = task_cards_->values();
    out["workflows"] = as_array(store.list("workflow"));
    out["screens"] = display_entries();
    out["engine"] = json::Object{{"ready", ready.load()},
                                 {"status", engine_status.get()},
                                 {"model", json::text(preferences_now, "model")},
                                 {"metrics", std::move(metrics)}};
    out["security_mode"] = json::text(preferences_now, "security_mode", "standard");
    out["research_status"] = research_status.get();
    out["status"] = status.get();
    out["activity"] = activity.get();
    out["chat_busy"] = chat_busy.load();
    out["observation"] = observation_stats();
    // Only a summary of the draft is sent: its id, step count, name, description and execution,
    // never the steps themselves.
    if (draft_now) {
        const json::Array* steps = json::array(*draft_now, "steps");
        const json::Value* execution = json::present(*draft_now, "execution");
        out["draft"] = json::Object{{"id", id_of(*draft_now)},
                                    {"count", static_cast<std::int64_t>(steps ? steps->size() : 0)},
                                    {"name", json::text(*draft_now, "name")},
                                    {"description", json::text(*draft_now, "description")},
                                    {"execution", execution ? *execution : json::Value()}};
    } else {
        out["draft"] = nullptr;
    }
    out["conversation_id"] = chat_id;
    out["conversations"] = conversation_titles_->values();
    // Messages come from the cache record for chat_id. Otherwise store::conversation is called
    // with that id, and a record without messages yields an empty array.
    std::optional<json::Value> messages;
    if (std::optional<json::Object> active = conversation_titles_->record(chat_id)) {
        const json::Value* found = json::present(*active, "messages");
        messages = found != nullptr ? *found : json::Value(json::Array{});
    } else {
        // The active conversation is gone: the lookup recreates it empty.
        const json::Object recreated = store::conversation(store, domain_id, chat_id);
        const json::Value* found = json::present(recreated, "messages");
        messages = found != nullptr ? *found : json::Value(json::Array{});
    }
    out["messages"] = std::move(*messages);
    return out;
}

// ---- Small commands ------------------------------------------------------------------

json::Object Controller::new_conversation() {
    // The new conversation gets a fresh uuid4 id, the profile's current domain and no messages.
    // manage_conversation calls this while holding the lock that guards profile.
    return store.save(
        "conversation",
        json::Object{{"id", uuid4()}, {"domain_id", json::text(profile, "domain_id")}, {"messages", json::Array{}}});
}

bool Controller::manage_conversation(const json::Object& data) {
    // The whole command runs under the lock, so other locked commands cannot change active_chat or
    // the preferences in between.
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (chat_busy.load() || !idle_or_draft())
        throw Refusal("Terminez la réponse ou la tâche en cours avant de changer de conversation.");
    // A missing or non-string action becomes empty and falls through to the unknown-action
    // refusal.
    const std::string_view action = json::find(data, "action") && json::find(data, "action")->is_string()
                                        ? std::string_view(json::find(data, "action")->as_string())
                                        : std::string_view();
    if (action == "new") {
        active_chat = std::string(id_of(new_conversation()));
    } else if (action == "select" || action == "delete") {
        const json::Value* wanted = json::find(data, "id");
        // This listing is taken before any removal, and it is reused after a delete to choose the
        // next active conversation, skipping the deleted id.
        auto conversations = store.list("conversation");
        const json::Object* found = nullptr;
        if (wanted != nullptr && wanted->is_string())
            for (const json::Object& conversation : conversations)
                if (id_of(conversation) == wanted->as_string()) found = &conversation;
        if (found == nullptr) throw Refusal("Conversation introuvable.");
        const std::string id(id_of(*found));
        if (action == "select") {
            active_chat = id;
        } else {
            // Without a confirmation accepted by json::exactly_true, the delete is refused and
            // nothing is removed.
            if (!json::exactly_true(data, "confirmed"))
                throw Refusal("Confirmez la suppression de cette conversation.");
            store.remove("conversation", id);
            // Deleting the active conversation moves to the first other one listed, or creates a
            // new one, so active_chat never stays empty.
            if (active_chat == id) {
                active_chat.clear();
                for (const json::Object& conversation : conversations)
                    if (id_of(conversation) != id) {
                        active_chat = std::string(id_of(conversation));
                        break;
                    }
                if (active_chat.empty()) active_chat = std::string(id_of(new_conversation()));
            }
        }
    } else {
        throw Refusal("Action inconnue.");
    }
    // Every successful action saves conversation_id, and the constructor reads it back on the next
    // start.
    json::Object updated = preferences_copy();
    updated["conversation_id"] = active_chat;
    save_preferences(std::move(updated));
    changed();
    return true;
}

bool Controller::set_security_mode(const json::Value& mode) {
    // as_string is only reached after known_security_mode has confirmed the value is a known
    // string.
    if (!known_security_mode(&mode)) throw Refusal("Niveau de sécurité inconnu.");
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!idle_or_draft()) throw Refusal("Attendez la fin de la tâche en cours.");
    json::Object updated = preferences_copy();
    updated["security_mode"] = mode.as_string();
    save_preferences(std::move(updated));
    changed("Niveau de sécurité mis à jour.");
    return true;
}

bool Controller::save_domain(const json::Object& data) {
    if (chat_busy.load()) throw Refusal("Attendez la fin de la réponse avant de changer son domaine.");
    const std::string message = "Indiquez un domaine et limitez les notes à 30 000 caractères.";
    // The name is trimmed and shortened to MAX_DOMAIN_NAME rather than refused for length. Notes
    // longer than MAX_DOMAIN_NOTES are refused, and a missing or invalid field reuses the same
    // message.
    const std::string name = text::prefix(text::trim(json::text(data, "name", "", message)), MAX_DOMAIN_NAME);
    const std::string notes = json::text(data, "notes", "", message);
    if (name.empty() || text::length(notes) > MAX_DOMAIN_NOTES) throw Refusal(message);

    std::optional<json::Object> existing;
    // A non-empty string id of an existing domain updates that record and keeps its other fields;
    // no id, or an unknown one, saves a new domain.
    if (const json::Value* id = json::find(data, "id"); id != nullptr && id->is_string() && !id->as_string().empty())
        existing = find_record("domain", id->as_string());
    json::Object domain = existing ? std::move(*existing) : json::Object{};
    domain["name"] = name;
    domain["notes"] = notes;
    const json::Object saved = store.save("domain", domain);

    // The domain is saved before the lock is taken; only the profile change is made under it, so
    // snapshot then shows the saved domain as current.
    std::lock_guard<std::recursive_mutex> hold(lock);
    json::Object updated = profile;
    updated["domain_id"] = id_of(saved);
    profile = store.save("assistant", updated);
    changed("Tavrel se spécialise maintenant en " + name + ".");
    return true;
}

json::Object Controller::web_source(const json::Object& data) {
    const std::string url = json::text(data, "url", "", "Indiquez l’adresse d’une page Web publique.");
    // A reader is built per call from options_.reader, so the port, loopback and CA settings from
    // the environment apply to it.
    const web::PageReader reader(options_.reader);
    std::string page;
    try {
        page = reader.read_page(url);
    } catch (const http::Error& e) {
        // The network layer speaks English (resolver, connection, TLS); the user is told
        // in French what happened, with the technical detail kept for support.
        throw Refusal(network_failure(e));
    }
    json::Object card = knowledge.import_bytes("Source Web.txt", page);

    // The two provenance lines go on every passage, so that a passage quoted alone
    // still says where and when it was read.
    std::string provenance;
    {
        // The provenance is the page up to its second newline plus a newline: "A\nB\nC" gives
        // "A\nB\n". With fewer than two newlines, the whole page is taken.
        std::size_t first = page.find('\n');
        std::size_t second = first == std::string::npos ? std::string::npos : page.find('\n', first + 1);
        provenance = page.substr(0, second) + "\n";
    }
    // The imported document is read back and each chunk gets the provenance prepended before it is
    // saved again.
    if (auto record = find_record("document", id_of(card))) {
        if (json::Value* chunks = record->if_contains("chunks"); chunks != nullptr && chunks->is_array()) {
            for (json::Value& chunk : chunks->as_array()) {
                if (!chunk.is_object()) continue;
                json::Value* text = chunk.as_object().if_contains("text");
                if (text == nullptr || !text->is_string()) continue;
                // A chunk that already starts with the page's own header line is left as is, so
                // that header is not doubled.
                if (std::string_view(text->as_string()).starts_with("Source Web :")) continue;
                *text = provenance + std::string(text->as_string());
            }
        }
        store.save("document", *record);
    }
    changed("Page Web ajoutée aux sources de votre assistant.");
    return card;
}

json::Object Controller::import_document(const json::Object& data) {
    json::Object card = knowledge.upload(data);
    changed("Document analysé et conservé dans la mémoire locale de Tavrel.");
    return card;
}

json::Array Controller::search_documents(std::string_view query, const std::vector<std::string>& document_ids) {
    return knowledge.search(query, document_ids, 20);
}

bool Controller::google_search(const std::string& query) {
    // A browser hook from the options receives the URL, for example for the log file set by
    // TAVREL_BROWSER_LOG; otherwise the default behaviour of web is used.
    return options_.browser ? web::google_search(query, options_.browser) : web::google_search(query);
}

bool Controller::open_source(const std::string& url) {
    return options_.browser ? web::open_source(url, options_.browser) : web::open_source(url);
}

void Controller::attach_account(std::optional<json::Object> public_account) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    account = std::move(public_account);
}

// ---- Helpers -------------------------------------------------------------------------

bool Controller::idle_or_draft() const {
    // Commands that change settings or conversations are only allowed in the "idle" or "draft"
    // activity.
    const std::string now = activity.get();
    return now == "idle" || now == "draft";
}

json::Object Controller::preferences_copy() const {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return preferences;
}

// The store write happens outside the lock; the record that store.save returns then replaces
// preferences.
void Controller::save_preferences(json::Object changed_preferences) {
    json::Object saved = store.save("desktop_settings", changed_preferences);
    std::lock_guard<std::recursive_mutex> hold(lock);
    preferences = std::move(saved);
}

// Scans every record of the kind and returns a detached copy of the first whose id matches, which
// callers may change before saving.
std::optional<json::Object> Controller::find_record(std::string_view kind, std::string_view id) {
    for (const json::Object& record : store.list(kind))
        if (id_of(record) == id) return json::detached(record);
    return std::nullopt;
}

json::Array Controller::display_entries() {
    // Without a desktop API there are no displays, so the snapshot and the toggle see an empty
    // list.
    if (options_.api == nullptr) return {};
    return desktop::display_info(*options_.api);
}

void Controller::minimize_window() {
    if (AppWindow* w = window.load()) w->minimize();
}

// Any failure to restore the window is ignored, so callers never get an exception from this.
void Controller::restore_window() {
    if (AppWindow* w = window.load()) {
        try {
            w->restore();
        } catch (...) {
        }
    }
}

// ---- Stop, signals, close ------------------------------------------------------------

bool Controller::stop() {
    // The windows are hidden first, then the stop and cancel flags are set so running tasks and a
    // chat reply can see them, and then any pending approval is denied.
    if (notification) notification->hide();
    if (observer) observer->hide();
    stop_event->set();
    chat_cancel.set();
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (approval) {
            // allowed is stored before decided is set, so a thread woken by decided reads the
            // denial.
            approval->allowed.store(false);
            approval->decided.set();
            approval.reset();
        }
    }
    // A recording is also finished when the activity has changed but the recorder still holds
    // events, so those events are not dropped.
    if (activity.get() == "recording" || recorder.event_count() > 0) finish_record();
    emit("stopped");
    changed(STOP_STATUS);
    return true;
}

void Controller::handle_signal(const desktop::Signal& signal) {
    const std::string now = activity.get();
    if (signal.kind == "toggle") {
        try {
            // A toggle finishes a recording or countdown and stops a run; in any other activity it
            // starts a recording.
            if (now == "recording" || now == "countdown") {
                finish_record();
            } else if (now == "running") {
                stop();
            } else {
                json::Object execution;
                const json::Object current = preferences_copy();
                // A remembered recording_execution is reused; otherwise the recording is shared on
                // the primary display, falling back to screen 0 when none is marked primary.
                if (const json::Object* remembered = json::object(current, "recording_execution")) {
                    execution = *remembered;
                } else {
                    std::int64_t screen = 0;
                    for (const json::Value& entry : display_entries()) {
                        if (!entry.is_object()) continue;
                        const json::Object& fields = entry.as_object();
                        const json::Value* primary = json::find(fields, "primary");
                        if (primary != nullptr && primary->is_bool() && primary->as_bool()) {
                            screen = json::integer(fields, "index");
                            break;
                        }
                    }
                    execution = json::Object{{"mode", "shared"}, {"screen", screen}};
                }
                start_record(execution);
            }
        } catch (const std::exception& error) {
            // A failed toggle becomes an error event, so the signal thread keeps running.
            emit("error", json::Object{{"message", error.what()}});
        }
    } else if (signal.kind == "finish") {
        // "finish" ends a recording or countdown; in any other activity it acts as stop.
        if (now == "recording" || now == "countdown")
            finish_record();
        else
            stop();
    } else if (signal.kind == "stop") {
        stop();
    } else if (signal.kind == "error") {
        // An error signal stops everything first, then passes the signal's data on as the error
        // message.
        stop();
        emit("error", json::Object{{"message", signal.data}});
    }
}

void Controller::signal_loop() {
    while (!closed.is_set()) {
        // pop waits at most SIGNAL_POLL_SECONDS, so closed is checked again at least that often; a
        // signal popped after closing is dropped.
        std::optional<desktop::Signal> signal = signals.pop(SIGNAL_POLL_SECONDS);
        if (!signal || closed.is_set()) continue;
        try {
            handle_signal(*signal);
        } catch (const std::exception& error) {
            // Only a failed F12 action has a prescribed report; the others are reported
            // the same way rather than lost, and the loop goes on.
            emit("error", json::Object{{"message", error.what()}});
        }
    }
}

void Controller::close() {
    // Only the first call does any work. stop runs before closed is set, so its "stopped" and
    // "state" events are still queued.
    if (closed.is_set()) return;
    try {
        stop();
    } catch (...) {
        // Closing goes on whatever a last recording or window did.
    }
    if (hooks) hooks->close();
    if (observer) observer->close();
    if (notification) notification->close();
    // Setting closed ends signal_loop and silences emit. The run worker is then given a bounded
    // wait before the engine closes, and the chat worker before the store closes; the caches close
    // after the store.
    closed.set();
    run_worker.wait_for(RUN_WORKER_WAIT_SECONDS);
    engine.close();
    chat_worker.wait_for(CHAT_WORKER_WAIT_SECONDS);
    store.close();
    task_cards_->close();
    conversation_titles_->close();
}

}  // namespace tavrel::workspace
