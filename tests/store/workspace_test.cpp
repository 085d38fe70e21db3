/*
 * These tests cover initialize_assistant and conversation against a Store in a fresh folder.
 * initialize_assistant seeds four domains and one assistant profile and picks the profile's domain
 * from a legacy "settings" record. It also moves a task's old "domain" field into legacy_metadata,
 * and the tests check that running it twice adds nothing. conversation finds a conversation record
 * by id or creates one for a domain.
 */
#include "store/workspace.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavrel::store {
namespace {

// Reads "name" from each record in list order; at() throws if a record has none.
std::vector<std::string> names(const std::vector<json::Object>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.emplace_back(r.at("name").get_string());
    return out;
}

class WorkspaceTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Declared after dir, so the folder exists before the Store opens its file in it.
    Store store{dir.path() / "tavrel.sqlite3"};
};

TEST_F(WorkspaceTest, InitialisesDomainsAndProfileOnce) {
    const json::Object profile = initialize_assistant(store);
    // The second call must find the existing records: the counts below would show any duplicate
    // domain or profile.
    initialize_assistant(store);
    const auto domains = store.list("domain");
    EXPECT_EQ(names(domains), (std::vector<std::string>{"Cuisine", "Administration", "Électricité", "Général"}));
    for (const auto& d : domains) EXPECT_EQ(d.at("notes"), "");
    ASSERT_EQ(store.list("assistant").size(), 1u);
    EXPECT_EQ(profile.at("id"), "tavrel");
    EXPECT_EQ(profile.at("name"), "Tavrel");
    EXPECT_EQ(profile.at("domain_id"), domains[3].at("id"));  // Général
}

// A "settings" record with id "preferences" picks the starting domain by name, an unknown name
// falls back to Cuisine, and a missing name or a record with another id leaves Général.
TEST_F(WorkspaceTest, LegacyPreferencesChooseTheStartingDomain) {
    const struct {
        json::Object settings;
        const char* expected;
    } cases[] = {
        {{{"id", "preferences"}, {"domain", "Cuisine"}}, "Cuisine"},
        {{{"id", "preferences"}, {"domain", "Inconnu"}}, "Cuisine"},  // else the first listed
        {{{"id", "preferences"}}, "Général"},
        {{{"id", "autre"}, {"domain", "Cuisine"}}, "Général"},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder and Store, so domains and a profile from an earlier case
        // cannot decide a later one.
        testing::TempDir fresh;
        Store s(fresh.path() / "tavrel.sqlite3");
        s.save("settings", c.settings);
        const json::Object profile = initialize_assistant(s);
        std::string chosen;
        for (const auto& d : s.list("domain"))
            if (d.at("id") == profile.at("domain_id")) chosen = d.at("name").get_string();
        EXPECT_EQ(chosen, c.expected) << json::write(c.settings);
    }
}

TEST_F(WorkspaceTest, MovesTheLegacyDomainOfTasksIntoMetadata) {
    // t1 carries a top-level domain beside an existing legacy_metadata, while t2 has neither
    // field.
    store.save("task", {{"id", "t1"},
                        {"domain", "Cuisine"},
                        {"name", "Soupe"},
                        {"legacy_metadata", json::Object{{"origine", "v1"}}},
                        {"steps", json::Array{}}});
    store.save("task", {{"id", "t2"}, {"name", "sans domaine"}});
    initialize_assistant(store);
    for (const auto& task : store.list("task")) {
        EXPECT_FALSE(task.contains("domain"));
        if (task.at("id") == "t1") {
            // The domain is appended to legacy_metadata after the keys already in it.
            EXPECT_EQ(task.at("legacy_metadata"), (json::Object{{"origine", "v1"}, {"domain", "Cuisine"}}));
            std::vector<std::string> keys;  // the other fields keep their order
            for (const auto& kv : task) keys.emplace_back(kv.key());
            // created_at and schema_version were added by the save that rewrote the task, after
            // the fields it already had.
            EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "legacy_metadata", "steps", "created_at",
                                                      "schema_version"}));
        } else {
            EXPECT_FALSE(task.contains("legacy_metadata"));
        }
    }
}

// With no id, or an empty one, the lookup uses "chat:" followed by the domain id and creates the
// record only on first use, with an empty messages array.
TEST_F(WorkspaceTest, ConversationLookupCreatesOnceAndFindsByIdWhateverTheDomain) {
    const json::Object first = conversation(store, "d1");
    const json::Object again = conversation(store, "d1", "");
    EXPECT_EQ(first.at("id"), "chat:d1");
    EXPECT_EQ(again, first);
    // Found in a listing, the conversation is handed out on the default heap: it is
    // saved again with every message.
    EXPECT_EQ(again.storage().get(), boost::json::storage_ptr().get());
    EXPECT_EQ(first.at("messages"), json::Array{});
    EXPECT_EQ(store.list("conversation").size(), 1u);

    // A conversation with its own id is found by that id even when asked for under d1; it keeps
    // its own domain_id, and no new record is created.
    store.save("conversation", {{"id", "c-42"}, {"domain_id", "d2"}, {"messages", json::Array{}}});
    EXPECT_EQ(conversation(store, "d1", "c-42").at("domain_id"), "d2");
    EXPECT_EQ(store.list("conversation").size(), 2u);
}

}  // namespace
}  // namespace tavrel::store
