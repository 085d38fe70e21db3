#include <stdexcept>

#include "workspace/controller.h"

namespace tavrel::workspace {
namespace {
[[noreturn]] void unavailable() {
    throw std::logic_error("pas encore disponible");
}
}  // namespace

bool Controller::run(const json::Object&) {
    unavailable();
}
bool Controller::approve(std::size_t, std::size_t, const json::Object&) {
    unavailable();
}
bool Controller::decide(const json::Object&) {
    unavailable();
}
void Controller::run_worker_main(RunPlan) {
    unavailable();
}

}  // namespace tavrel::workspace
