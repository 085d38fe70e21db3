// Chat orchestration: the deciders that answer at once, and the worker that asks the
// local model after optional web research.

#include <stdexcept>

#include "workspace/controller.h"

namespace tavrel::workspace {

json::Value Controller::chat(const json::Value&, const std::vector<std::string>&) {
    throw std::logic_error("pas encore disponible");
}

void Controller::chat_worker_main(ChatJob) {}

}  // namespace tavrel::workspace
