// The session's named mutex, display scaling and application identity, through the
// desktop adapter (whose header must not meet <windows.h> in one file).

#include "app/program.h"
#include "desktop/context.h"
#include "desktop/win32/real_win32.h"

namespace tavrel::app {

namespace {

class Mutex final : public InstanceGuard {
public:
    Mutex() : instance_(desktop::real_win32()) {}
    void release() override { instance_.close(); }

private:
    desktop::SingleInstance instance_;
};

}  // namespace

std::unique_ptr<InstanceGuard> take_instance_guard(const std::filesystem::path&) {
    return std::make_unique<Mutex>();
}

void prepare_process() {
    desktop::dpi_awareness(desktop::real_win32());
    desktop::application_identity(desktop::real_win32());
}

}  // namespace tavrel::app
