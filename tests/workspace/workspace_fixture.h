#pragma once

// A workspace in a temporary folder, on the simulated desktop, whose engine port points
// at an in-process test engine for the length of a test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ai/local_engine.h"
#include "desktop/sim/sim_desktop.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "workspace/api.h"
#include "workspace/controller.h"

// After the desktop headers: httplib brings in <windows.h>, whose macros would rename
// the desktop's constants.
#include "fakes/fake_engine.h"

namespace tavrel::testing {

// Polls `condition` until it holds or `seconds` pass.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<fakes::FakeEngine>(json::Object{{"models", json::Array{ai::FAST_MODEL}}});
        set_env("TAVREL_ENGINE_PORT", std::to_string(engine->listen()));
        // A program file that is never started: the test engine already answers on the
        // port, so start() adopts it.
        const auto root = folder.path() / "runtime";
        set_env("TAVREL_ENGINE_DIR", root.string());
        std::filesystem::create_directories(ai::program_path(root).parent_path());
        std::ofstream(ai::program_path(root)) << "";
    }
    void TearDown() override {
        controller.reset();
        engine.reset();
        set_env("TAVREL_ENGINE_PORT", "");
        set_env("TAVREL_ENGINE_DIR", "");
    }

    workspace::Options options(bool hardware = false) {
        workspace::Options o;
        o.data_dir = folder.path() / "workspace";
        o.hardware = hardware;
        o.api = &desktop;
        return o;
    }
    workspace::Controller& open(bool hardware = false) {
        controller.reset();
        controller = std::make_unique<workspace::Controller>(options(hardware));
        return *controller;
    }
    json::Object invoke(std::string_view method, json::Value data = json::Object{}) {
        return workspace::Api(*controller).invoke(method, data);
    }

    TempDir folder;
    desktop::sim::SimDesktop desktop;
    std::unique_ptr<fakes::FakeEngine> engine;
    std::unique_ptr<workspace::Controller> controller;
};

}  // namespace tavrel::testing
