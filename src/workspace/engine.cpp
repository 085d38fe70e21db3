// Engine supervision: starting (or adopting) the local server, choosing an installed
// model, warming it up, installing on request, switching models, and making a chat
// wait for a start-up under way.

#include <stdexcept>
#include <string>

#include "ai/assistant.h"
#include "base/clock.h"
#include "base/refusal.h"
#include "workspace/controller.h"

namespace tavrel::workspace {
namespace {

constexpr std::string_view PREPARING = "Préparation de votre IA locale…";
constexpr std::string_view WARMING = "Préchauffage du modèle pour répondre plus vite…";
constexpr std::string_view NO_MODEL =
    "Aucun modèle installé. Dans Paramètres, choisissez « Installer / réparer l’IA locale ».";
constexpr std::string_view ENGINE_WAITING = "Tavrel démarre son IA. Votre question est conservée.";
constexpr std::string_view TOO_SLOW = "Le démarrage prend trop de temps. Ouvrez Paramètres pour relancer l’IA.";

// Only a model equal to ai::FAST_MODEL is shown as the fast mode; every other model, such as
// ai::MODEL, is shown as the in-depth mode.
std::string ready_text(std::string_view model) {
    return std::string("IA locale prête · ") + (model == ai::FAST_MODEL ? "mode rapide" : "mode approfondi");
}

}  // namespace

void Controller::start_engine(bool allow_chat) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // The flag is tested and set under the lock so two callers cannot both get past here; a
        // chat in progress blocks a start unless allow_chat is given, which ensure_engine passes
        // because it runs inside that chat.
        if (starting.load() || (chat_busy.load() && !allow_chat)) return;
        starting.store(true);
    }
    try {
        // Cleared before the server start so that ensure_engine's usable check fails while the
        // engine is being (re)started.
        ready.store(false);
        engine_status.set(std::string(PREPARING));
        changed();
        engine.start();
        if (!closed.is_set()) {
            json::Object settings = preferences_copy();
            bool save = false;
            // Runs once per preferences: when generalist_v2 is not exactly true and ai::MODEL is
            // installed, that model replaces the chosen one and the flag is set, so later starts
            // keep whatever model is chosen after that.
            if (!json::exactly_true(settings, "generalist_v2") && ai::model_ready(ai::MODEL)) {
                settings["model"] = ai::MODEL;
                settings["generalist_v2"] = true;
                save = true;
            }
            // With no "model" preference the fast model is tried first.
            std::string model = json::text(settings, "model", ai::FAST_MODEL);
            bool installed = ai::model_ready(model);
            if (!installed) {
                // When the chosen model is not installed, the first installed model in
                // ALLOWED_MODELS order replaces it and is saved; if none is installed, the status
                // becomes NO_MODEL and ready stays false.
                for (std::string_view candidate : ai::ALLOWED_MODELS) {
                    if (ai::model_ready(candidate)) {
                        model = std::string(candidate);
                        settings["model"] = model;
                        save = true;
                        installed = true;
                        break;
                    }
                }
            }
            // Preferences are written only when the migration or the fallback changed them, and
            // not once the controller is closed.
            if (save && !closed.is_set()) save_preferences(settings);
            if (!installed) {
                engine_status.set(std::string(NO_MODEL));
            } else if (!closed.is_set()) {
                engine_status.set(std::string(WARMING));
                changed();
                json::Object client_settings{{"model", model}};
                // A transport given in the options is handed to the client; otherwise the client
                // is built from the settings alone.
                if (options_.transport)
                    ai::AssistantClient(client_settings, options_.transport).warmup();
                else
                    ai::AssistantClient(client_settings).warmup();
                // Set only after warmup returns; a warmup that throws lands in the catch, so ready
                // stays false and the exception text becomes the status.
                ready.store(true);
                engine_status.set(ready_text(model));
            }
        }
    } catch (const std::exception& error) {
        ready.store(false);
        engine_status.set(error.what());
    }
    // Reached after the catch as well, so a failed start still clears the flag that start_engine,
    // install_ai and set_model test.
    starting.store(false);
    changed();
    // A start-up that outlived close must not leave a server behind.
    if (closed.is_set()) engine.close();
}

void Controller::launch_engine_start() {
    std::lock_guard<std::mutex> hold(engine_workers_lock_);
    // Finished workers are dropped before a new one is added, so the list holds only workers still
    // running plus the new one; a start that overlaps another returns at once through
    // start_engine's own guard.
    std::erase_if(engine_workers_, [](const std::unique_ptr<Worker>& worker) { return worker->finished(); });
    engine_workers_.push_back(std::make_unique<Worker>());
    engine_workers_.back()->start([this] { start_engine(); });
}

void Controller::restart_engine() {
    launch_engine_start();
}

void Controller::ensure_engine() {
    // Usable means the last start succeeded and the model named in the preferences is installed
    // right now.
    auto usable = [this] { return ready.load() && ai::model_ready(json::text(preferences_copy(), "model")); };
    if (usable()) return;
    // The wait is counted from before the user is told about it, so that whoever sees
    // the announcement knows the deadline is already running.
    const double deadline = clock().monotonic() + ENGINE_WAIT_SECONDS;
    research_status.set(std::string(ENGINE_WAITING));
    changed();
    while (starting.load()) {
        // A cancelled chat or a close returns without an error and without a ready engine, so the
        // caller must check for those itself.
        if (chat_cancel.wait_for(ENGINE_POLL_SECONDS) || closed.is_set()) return;
        if (clock().monotonic() > deadline) throw std::runtime_error(std::string(TOO_SLOW));
    }
    // A start is launched here with allow_chat true, since this chat is what keeps chat_busy set.
    if (!usable()) start_engine(true);
    // The status text becomes the error, for example NO_MODEL when nothing is installed, or the
    // message of a failed warmup.
    if (!ready.load()) throw std::runtime_error(engine_status.get());
}

bool Controller::install_ai() {
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // Holding starting for the whole installation makes start_engine, set_model and a second
        // install_ai refuse or return until install_worker_main clears it.
        if (starting.load() || chat_busy.load() || !idle_or_draft()) throw Refusal("Terminez l’activité en cours.");
        starting.store(true);
    }
    install_worker.start([this] { install_worker_main(); });
    return true;
}

void Controller::install_worker_main() {
    const ai::Progress progress = [this](const std::string& text) {
        // Throwing from the progress callback stops the installation at its next report once the
        // controller is closed; the catch below shows the message.
        if (closed.is_set()) throw std::runtime_error("Installation interrompue.");
        engine_status.set(text);
        changed();
    };
    bool installed = false;
    try {
        ai::install(progress, options_.install);
        engine.start();
        // The model is downloaded only when ai::MODEL is not already installed.
        if (!ai::model_ready(ai::MODEL)) ai::pull_model(progress, ai::MODEL);
        json::Object settings = preferences_copy();
        settings["model"] = ai::MODEL;
        settings["generalist_v2"] = true;
        // Checked again before writing so a controller closed during the download does not get its
        // preferences changed.
        if (closed.is_set()) throw std::runtime_error("Installation interrompue.");
        save_preferences(settings);
        installed = true;
    } catch (const std::exception& error) {
        engine_status.set(error.what());
    }
    starting.store(false);
    changed();
    // Starting only after the flag is cleared is required, as start_engine returns at once while
    // starting is set.
    if (installed && !closed.is_set()) start_engine();
}

bool Controller::set_model(const json::Value& model) {
    // Only a string naming an allowed model is accepted; setting generalist_v2 to true keeps the
    // migration in start_engine from replacing this choice.
    if (!model.is_string() || !ai::allowed_model(model.as_string())) throw Refusal("Modèle non autorisé.");
    if (chat_busy.load() || starting.load())
        throw Refusal("Attendez la fin de la préparation ou de la réponse en cours.");
    json::Object settings = preferences_copy();
    settings["model"] = model.as_string();
    settings["generalist_v2"] = true;
    save_preferences(settings);
    // The start runs on a worker, so true means the choice was saved, not that the engine is
    // ready.
    launch_engine_start();
    return true;
}

}  // namespace tavrel::workspace
