#include <filesystem>
#include <istream>
#include <ostream>
#include <string>

#include "app/account_api.h"
#include "desktop/sim/sim_desktop.h"
#include "tools/subcommands.h"
#include "workspace/controller.h"

namespace tavrel::tools {

namespace {

constexpr const char* NOT_A_COMMAND = "Chaque ligne doit être un objet JSON {\"method\": …, \"data\": …}.";

json::Object error_envelope(std::string_view message) {
    json::Object envelope;
    envelope["ok"] = false;
    envelope["error"] = message;
    return envelope;
}

// One line of input: {"method": text, "data": anything}. What the gateway answers is
// printed, then every event it has queued, so a script sees the same sequence the
// page would after each command.
void run_line(app::AccountApi& gateway, std::string_view line, std::ostream& out) {
    json::Value request;
    try {
        request = json::parse(line);
    } catch (const std::exception&) {
    }
    const json::Value* method = request.is_object() ? json::find(request.get_object(), "method") : nullptr;
    if (!method || !method->is_string()) {
        out << json::write(error_envelope(NOT_A_COMMAND)) << "\n";
        return;
    }
    const json::Value* data = json::find(request.get_object(), "data");
    out << json::write(gateway.invoke(method->get_string(), data ? *data : json::Value())) << "\n";
    const json::Object drained = gateway.invoke("sync", json::Value());
    const json::Value* result = json::find(drained, "data");
    if (!result || !result->is_object()) return;
    if (const json::Array* events = json::array(result->get_object(), "events"))
        for (const json::Value& event : *events) {
            json::Object wrapped;
            wrapped["event"] = event;
            out << json::write(wrapped) << "\n";
        }
}

}  // namespace

std::vector<Subcommand> session_subcommands() {
    return {
        {"session", "session DATA_DIR < {\"method\", \"data\"} per line  — drives the account gateway as the page does",
         [](const auto& args, std::istream& in, std::ostream& out) {
             if (args.size() != 1) throw UsageError("session attend le dossier de données.");
             // A simulated desktop with one 1920 × 1080 screen: the workspace gets its
             // hooks and windows, and no real input can ever be sent.
             desktop::sim::SimDesktop desktop;
             workspace::Options options = workspace::Options::from_environment();
             options.api = &desktop;
             const std::string& folder = args[0];
             app::AccountApi gateway(std::filesystem::path(std::u8string(folder.begin(), folder.end())), true, options);
             std::string line;
             while (std::getline(in, line)) {
                 if (!line.empty() && line.back() == '\r') line.pop_back();
                 run_line(gateway, line, out);
             }
             gateway.close();
         }},
    };
}

}  // namespace tavrel::tools
