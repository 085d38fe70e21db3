#pragma once

// A gateway on a fresh data root, with the user's protection key kept in the test's
// own folder, and the small helpers that read its envelopes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../accounts/user_config.h"
#include "app/account_api.h"
#include "base/json.h"
#include "desktop/sim/sim_desktop.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "workspace/app_window.h"
#include "workspace/controller.h"

namespace tavrel::testing {

// The window operations the gateway asked for, in order.
class RecordingWindow : public workspace::AppWindow {
public:
    void minimize() override { calls.push_back("minimize"); }
    void restore() override { calls.push_back("restore"); }
    void toggle_fullscreen() override { calls.push_back("toggle_fullscreen"); }
    void destroy() override { calls.push_back("destroy"); }
    std::vector<std::string> calls;
};

inline const std::string PASSWORD = "correct horse battery";

inline json::Object person(const std::string& email, json::Value remember = nullptr) {
    json::Object data{{"email", email},         {"name", "Marie Tremblay"}, {"company", "Boulangerie Soleil"},
                      {"domain", "Pâtisserie"}, {"password", PASSWORD},     {"location", "Laval"}};
    if (!remember.is_null()) data["remember"] = remember;
    return data;
}

inline json::Object credentials(const std::string& email, json::Value remember = nullptr) {
    json::Object data{{"email", email}, {"password", PASSWORD}};
    if (!remember.is_null()) data["remember"] = remember;
    return data;
}

// Polls `condition` until it holds or `seconds` pass.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class GatewayTest : public ::testing::Test {
protected:
    GatewayTest() : config(dir.path() / "config"), root(dir.path() / "data") {
        // No engine answers here: a workspace that tried to reach one would fail fast.
        set_env("TAVREL_ENGINE_DIR", (dir.path() / "engine").string());
    }

    // Without hardware, workspaces start no thread and touch no desktop; with it, they
    // get hooks and windows on the simulated desktop.
    std::unique_ptr<app::AccountApi> open_gateway(bool hardware = false) {
        workspace::Options options;
        options.api = &desktop;
        return std::make_unique<app::AccountApi>(root, hardware, options);
    }

    // The data of a successful envelope; a failed one fails the test with its text.
    json::Value ok(const json::Object& envelope) {
        EXPECT_EQ(envelope.at("ok"), json::Value(true)) << json::write(envelope);
        if (const auto* data = envelope.if_contains("data")) return *data;
        return nullptr;
    }
    json::Value call(std::string_view method, const json::Object& data = {}) {
        return ok(gateway->invoke(method, data));
    }
    // The error text of a failed envelope, or "(succeeded)".
    std::string error(std::string_view method, const json::Value& data = json::Object{}) {
        const json::Object envelope = gateway->invoke(method, data);
        if (envelope.at("ok") == json::Value(true)) return "(succeeded)";
        EXPECT_EQ(envelope.size(), 2u) << json::write(envelope);
        return std::string(envelope.at("error").as_string());
    }
    json::Object snapshot() { return call("snapshot").as_object(); }

    TempDir dir;
    UserConfig config;
    std::filesystem::path root;
    desktop::sim::SimDesktop desktop;
    std::unique_ptr<app::AccountApi> gateway = open_gateway();
};

}  // namespace tavrel::testing
