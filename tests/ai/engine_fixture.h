#pragma once

// An in-process test engine on a free loopback port, with the engine port setting
// pointing at it for the length of a test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ai/local_engine.h"
#include "fakes/fake_engine.h"
#include "support/environment.h"

namespace tavrel::testing {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<fakes::FakeEngine>(json::Object{{"models", json::Array{ai::FAST_MODEL}}});
        set_env("TAVREL_ENGINE_PORT", std::to_string(engine->listen()));
    }
    void TearDown() override {
        engine.reset();
        set_env("TAVREL_ENGINE_PORT", "");
    }
    // The bodies the engine received on `path`, parsed.
    std::vector<json::Object> bodies(const std::string& path) const {
        std::vector<json::Object> out;
        for (const auto& request : engine->requests())
            if (request.at("path").as_string() == path)
                out.push_back(json::parse(request.at("body").as_string()).as_object());
        return out;
    }

    std::unique_ptr<fakes::FakeEngine> engine;
};

}  // namespace tavrel::testing
