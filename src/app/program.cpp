#include "app/program.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <typeinfo>

#include "app/bridge_server.h"
#include "app/browser_window.h"
#include "app/page.h"
#include "base/clock.h"
#include "base/refusal.h"

namespace tavrel::app {

Arguments parse_arguments(const std::vector<std::string>& arguments) {
    Arguments parsed;
    auto given = [&](const char* flag) {
        return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
    };
    parsed.engine_test = given("--engine-test");
    parsed.self_test = given("--self-test") && !parsed.engine_test;
    parsed.serve = given("--serve");
    return parsed;
}

std::filesystem::path data_folder() {
    auto variable = [](const char* name) -> std::filesystem::path {
        const char* value = std::getenv(name);
        return value ? std::filesystem::path(value) : std::filesystem::path();
    };
    if (auto named = variable("TAVREL_DATA_DIR"); !named.empty()) return named;
    if (auto local = variable("LOCALAPPDATA"); !local.empty()) return local / "Tavrel";
    if (auto data = variable("XDG_DATA_HOME"); !data.empty()) return data / "Tavrel";
    if (auto home = variable("HOME"); !home.empty()) return home / ".local" / "share" / "Tavrel";
    throw StartupFailure("Le dossier de données de Tavrel est introuvable : définissez TAVREL_DATA_DIR.");
}

void report_failure(const std::string& what) {
    std::cerr << now() << " Échec : " << what << std::endl;
}

void run_desktop(const DesktopParts& parts) {
    std::unique_ptr<InstanceGuard> guard = parts.take_guard();
    std::unique_ptr<Gateway> gateway;
    std::unique_ptr<BridgeServer> server;
    std::unique_ptr<BrowserWindow> window;
    std::exception_ptr failure;
    try {
        gateway = parts.open_gateway();
        Gateway* commands = gateway.get();
        server = std::make_unique<BridgeServer>(
            load_page(parts.ui),
            [commands](const std::string& method, const json::Object& data) { return commands->invoke(method, data); });
        if (!parts.serve && !parts.browser.empty()) {
            BrowserWindowOptions options;
            options.browser = parts.browser;
            options.profiles = parts.root / "webview";
            // Profiles left by a run that did not end normally: no other instance can
            // be using them while the guard is held.
            std::error_code ignored;
            std::filesystem::remove_all(options.profiles, ignored);
            options.address = server->address();
            options.extra_arguments = parts.browser_arguments;
            window = std::make_unique<BrowserWindow>(options);
            gateway->set_window(window.get());
            while (!window->wait_closed(0.2) && !parts.stop->is_set()) {
            }
        } else {
            if (parts.out) *parts.out << server->address() << std::endl;
            if (!parts.serve) {
                show_notice(parts.no_window_notice +
                                " L’interface reste disponible dans un navigateur tant que Tavrel "
                                "est en marche.",
                            "Adresse : " + server->address());
            }
            parts.stop->wait();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The fixed shutdown order: nothing reaches the gateway any more, the window goes,
    // then the workspace and accounts close, the guard is released, and only then may
    // an update installer replace the program.
    if (server) server->stop();
    if (gateway) gateway->set_window(nullptr);
    window.reset();
    if (gateway) gateway->close();
    guard->release();
    if (gateway) gateway->apply_update();
    if (failure) std::rethrow_exception(failure);
}

int run_program(const std::vector<std::string>& arguments, const Modes& modes) {
    const Arguments mode = parse_arguments(arguments);
    std::filesystem::path root;
    try {
        root = data_folder();
        std::filesystem::create_directories(root);
    } catch (const std::exception& failure) {
        // Without a data folder there is no log either: the user is all that is left.
        const auto* own = dynamic_cast<const StartupFailure*>(&failure);
        show_failure(own ? failure.what() : START_FAILED);
        return 1;
    }
    const bool redirected = redirect_missing_output(root, mode.serve);
    // Static: the signal-waiting thread keeps referring to it until the process ends.
    static Event stop;
    const bool desktop = !mode.engine_test && !mode.self_test;
    if (desktop) stop_on_signals(stop);
    try {
        if (mode.engine_test) {
            modes.engine_test(root);
            return 0;
        }
        if (mode.self_test) {
            modes.self_test(root);
            return 0;
        }
        prepare_process();
        DesktopParts parts;
        parts.root = root;
        parts.ui = modes.ui_folder();
        parts.serve = mode.serve;
        parts.take_guard = [&] { return take_instance_guard(root); };
        // Hooks and the update check belong to the interactive application on Windows,
        // not to headless serving.
        parts.open_gateway = [&] { return modes.open_gateway(root, !mode.serve && HARDWARE_PLATFORM); };
        if (!mode.serve) {
            parts.no_window_notice = window_unavailable();
            if (parts.no_window_notice.empty()) parts.browser = find_browser();
            if (parts.browser.empty() && parts.no_window_notice.empty()) parts.no_window_notice = NO_BROWSER;
        }
        parts.stop = &stop;
        // The address carries the launch's token: it goes to a real standard output
        // only, never into the log.
        parts.out = redirected ? nullptr : &std::cout;
        run_desktop(parts);
        return 0;
    } catch (const std::exception& failure) {
        const std::string text = failure.what();
        if (dynamic_cast<const std::runtime_error*>(&failure) && text.find("déjà ouvert") != std::string::npos) {
            return second_instance(text);
        }
        report_failure(text);
        // The program's own conditions are plain runtime errors (or refusals) with a
        // sentence for the user; a system or library failure gets the general message.
        const bool own = typeid(failure) == typeid(std::runtime_error) ||
                         dynamic_cast<const StartupFailure*>(&failure) || dynamic_cast<const Refusal*>(&failure) ||
                         dynamic_cast<const DevToolsError*>(&failure);
        show_failure(own ? text : START_FAILED);
        return 1;
    }
}

}  // namespace tavrel::app
