#include "tasks/runner.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tavrel::tasks {
namespace {

constexpr std::string_view STOPPED = "Arrêté.";
constexpr std::string_view FINISHED = "Exécution terminée.";
constexpr std::string_view INTERRUPTED = "Exécution interrompue : ";
constexpr std::string_view UNKNOWN_FAILURE = "erreur inconnue.";

std::string progress(const json::Object& step, std::size_t i, std::size_t n) {
    return "Tâche " + std::to_string(json::integer(step, "task_index", 0) + 1) + "/" +
           std::to_string(json::integer(step, "task_count", 1)) + " · " + json::text(step, "task_name") + " · action " +
           std::to_string(i) + "/" + std::to_string(n);
}

}  // namespace

void Backend::wait_target(const json::Object&, const Event&) {
    throw std::logic_error("L’attente de la cible n’est pas proposée par ce moteur d’exécution.");
}

void Backend::preflight(json::Object&) {
    throw std::logic_error("La vérification préalable n’est pas proposée par ce moteur d’exécution.");
}

void Backend::prepare_target(const json::Object&, const Event&) {
    throw std::logic_error("La remise en place de la cible n’est pas proposée par ce moteur d’exécution.");
}

Runner::Runner(Backend& backend, Approve approve, Notify notify, std::shared_ptr<Event> stop)
    : backend_(backend),
      approve_(std::move(approve)),
      notify_(std::move(notify)),
      stop_(stop ? std::move(stop) : std::make_shared<Event>()) {}

void Runner::run(std::vector<json::Object>& steps) {
    std::string ending;
    try {
        run_steps(steps);
        ending = stop_->is_set() ? STOPPED : FINISHED;
    } catch (const std::exception& failure) {
        stop_->set();
        ending = std::string(INTERRUPTED) + failure.what();
    } catch (...) {
        stop_->set();
        ending = std::string(INTERRUPTED) + std::string(UNKNOWN_FAILURE);
    }

    std::exception_ptr notify_failure;
    try {
        notify_(ending);
    } catch (...) {
        // The ending was not heard, so nobody may take this run for a finished one.
        stop_->set();
        notify_failure = std::current_exception();
    }
    backend_.release_all();
    if (notify_failure) std::rethrow_exception(notify_failure);
}

void Runner::run_steps(std::vector<json::Object>& steps) {
    const std::size_t n = steps.size();
    for (std::size_t i = 1; i <= n; ++i) {
        json::Object& step = steps[i - 1];
        if (stop_->is_set()) return;
        notify_(progress(step, i, n));
        if (stop_->wait_for(std::max(0.0, json::number(step, "wait_before")))) return;

        if (backend_.offers_wait_target()) {
            backend_.wait_target(step, *stop_);
            // Without a target the pre-check below would fail and hide the stop behind
            // a failure message.
            if (stop_->is_set()) return;
        }
        if (backend_.offers_preflight()) {
            backend_.preflight(step);
        } else {
            backend_.validate(step);
        }
        if (!approve_(i - 1, n, step)) {
            stop_->set();
            return;
        }
        if (stop_->is_set()) return;
        if (backend_.offers_prepare_target()) {
            backend_.prepare_target(step, *stop_);
            if (stop_->is_set()) return;
        }
        backend_.activate(step);
        if (stop_->wait_for(SETTLE_SECONDS)) return;
        backend_.validate(step);
        backend_.perform(step, *stop_);
        notify_("Étape " + std::to_string(i) + "/" + std::to_string(n) + " exécutée");
    }
}

}  // namespace tavrel::tasks
