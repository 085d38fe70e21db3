#include <gtest/gtest.h>

#include "workspace_fixture.h"

namespace tavrel::testing {
namespace {

using WorkspaceState = WorkspaceTest;

TEST_F(WorkspaceState, FreshWorkspaceHasDefaultDomainsAndOneActiveConversation) {
    auto& c = open();
    const json::Object snap = c.snapshot();
    EXPECT_EQ(snap.at("domains").as_array().size(), 4u);
    EXPECT_EQ(snap.at("domain").as_object().at("name").as_string(), "Général");
    const std::string domain_id(snap.at("profile").as_object().at("domain_id").as_string());
    ASSERT_EQ(snap.at("conversations").as_array().size(), 1u);
    EXPECT_EQ(snap.at("conversation_id").as_string(), "chat:" + domain_id);
    EXPECT_TRUE(c.store.list("desktop_settings").empty());
    EXPECT_EQ(snap.at("engine").as_object().at("status").as_string(), "Mode de vérification");
}

}  // namespace
}  // namespace tavrel::testing

namespace tavrel::testing {
namespace {

TEST_F(WorkspaceTest, HardwareWorkspaceStartsItsEngineAndClosesWithinBounds) {
    auto& c = open(true);
    EXPECT_TRUE(c.hooks != nullptr);
    EXPECT_TRUE(eventually([&] { return c.ready.load(); }));
    EXPECT_EQ(c.engine_status.get(), "IA locale prête · mode rapide");
    const auto started = std::chrono::steady_clock::now();
    c.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    c.emit("state");
    EXPECT_TRUE(c.closed.is_set());
}

}  // namespace
}  // namespace tavrel::testing
