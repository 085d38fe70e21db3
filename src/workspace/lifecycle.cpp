#include <stdexcept>

#include "workspace/controller.h"

namespace tavrel::workspace {
namespace {
[[noreturn]] void unavailable() {
    throw std::logic_error("pas encore disponible");
}
}  // namespace

bool Controller::start_record(const json::Object&) {
    unavailable();
}
bool Controller::finish_record() {
    unavailable();
}
json::Object Controller::analyze(const json::Object&) {
    unavailable();
}
json::Object Controller::save_task(const json::Object&) {
    unavailable();
}
void Controller::discard_draft() {
    unavailable();
}
json::Object Controller::delete_task(const json::Object&) {
    unavailable();
}
json::Object Controller::task_detail(std::string_view) {
    unavailable();
}
bool Controller::validate_task(const json::Object&) {
    unavailable();
}
bool Controller::save_workflow(const json::Object&) {
    unavailable();
}
bool Controller::delete_workflow(const json::Object&) {
    unavailable();
}
void Controller::countdown() {
    unavailable();
}

}  // namespace tavrel::workspace
