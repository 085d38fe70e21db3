// The program entry: Tavrel.exe (a windowed program) on Windows, tavrel elsewhere.

#include <memory>
#include <string>
#include <vector>

#include "app/account_api.h"
#include "app/program.h"
#include "app/self_tests.h"
#include "updates/updater.h"
#include "workspace/controller.h"

#ifdef _WIN32
#include "desktop/win32/real_win32.h"
#endif

namespace {

using namespace tavrel;

// The account gateway behind the page, seen through its bridge only.
class AccountGateway final : public app::Gateway {
public:
    AccountGateway(const std::filesystem::path& root, bool hardware) : api_(root, hardware, options()), bridge_(api_) {}

    json::Object invoke(const std::string& method, const json::Object& data) override {
        return bridge_.invoke(method, json::Value(data));
    }
    void set_window(workspace::AppWindow* window) override { api_.set_window(window); }
    void close() override { api_.close(); }
    void apply_update() override { api_.updater().apply_on_exit(); }

private:
    static workspace::Options options() {
        workspace::Options options = workspace::Options::from_environment();
#ifdef _WIN32
        options.api = &desktop::real_win32();
#endif
        return options;
    }

    app::AccountApi api_;
    app::AccountBridge bridge_;
};

// The interface files beside the program. Not in a tavrel/ subfolder: on Linux the
// program itself is the file named tavrel in that folder.
std::filesystem::path interface_folder() {
    return app::program_folder() / "ui";
}

}  // namespace

int main(int argc, char** argv) {
    app::Modes modes;
    modes.self_test = [](const std::filesystem::path& root) { app::run_self_test(root, interface_folder()); };
    modes.engine_test = [](const std::filesystem::path& root) {
        app::run_engine_test(root, workspace::Options::from_environment());
    };
    modes.open_gateway = [](const std::filesystem::path& root, bool hardware) -> std::unique_ptr<app::Gateway> {
        return std::make_unique<AccountGateway>(root, hardware);
    };
    modes.ui_folder = interface_folder;
    return app::run_program(std::vector<std::string>(argv + 1, argv + argc), modes);
}
