#include "workspace/worker.h"

namespace tavrel::workspace {

void Worker::start(std::function<void()> body) {
    join();
    auto done = std::make_shared<Event>();
    done_ = done;
    thread_ = std::thread([body = std::move(body), done] {
        try {
            body();
        } catch (...) {
            // A body reports its own failures; nothing may end the process from here.
        }
        done->set();
    });
}

bool Worker::finished() const {
    return !done_ || done_->is_set();
}

bool Worker::wait_for(double seconds) const {
    return !done_ || done_->wait_for(seconds);
}

void Worker::join() {
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // a worker restarting itself, e.g. the installer's start-up
        else
            thread_.join();
    }
}

}  // namespace tavrel::workspace
