/*
 * These tests drive Store, a record store kept in one SQLite file, through its public calls: the
 * constructor on a path, save under a kind, list by kind, remove by kind and id, and close.
 * Several tests also open the same file with raw sqlite3 calls beside the Store. They use it to
 * read the schema or a stored body, to hold the write lock, or to install a failing trigger, so
 * what lands on disk is checked and not only what Store hands back. Each test gets a fresh
 * TempDir, and the file sits two missing folders deep, so the constructor has to create its
 * parents.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

#include "base/refusal.h"
#include "support/temp_dir.h"

namespace tavrel::store {
namespace {

// Fixture shared by every test below; gtest builds a new one per test, so no database outlives its
// test.
class StoreTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Members are built in declaration order, so dir exists before this path is computed from it;
    // swapping the two lines would read an unconstructed TempDir.
    std::filesystem::path file = dir.path() / "users" / "a" / "tavrel.sqlite3";

    // Collects the "id" of each record in the order list returns them, so ordering checks compare
    // plain strings; at() throws if a record has no id.
    std::vector<std::string> ids(Store& store, std::string_view kind) {
        std::vector<std::string> out;
        for (const auto& r : store.list(kind)) out.emplace_back(r.at("id").get_string());
        return out;
    }
};

// The braces destroy the Store before the file is inspected, so the check sees what was written to
// disk rather than an open connection's view.
TEST_F(StoreTest, CreatesFoldersAndTheExactTable) {
    { Store store(file); }
    ASSERT_TRUE(std::filesystem::exists(file));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Rows with a null sql column are skipped, which leaves out the index SQLite builds on its own
    // for the TEXT primary key, so only tables and indexes created by explicit statements are
    // counted.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                 "CREATE TABLE items (id TEXT PRIMARY KEY, kind TEXT NOT NULL, body TEXT NOT NULL)");
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);  // no other table, no index of our own
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// save fills id and created_at when missing and sets schema_version to 1 even when the caller gave
// 7, returning the result and leaving the argument untouched.
TEST_F(StoreTest, SaveAddsDefaultsToACopyAndKeepsEveryField) {
    Store store(file);
    const json::Object item{{"zeta", 1}, {"alpha", json::Object{{"x", json::Array{1, 2.5}}}}, {"schema_version", 7}};
    const json::Object first = store.save("note", item);
    const json::Object second = store.save("note", item);
    EXPECT_FALSE(item.contains("id"));  // the caller's object is never modified
    EXPECT_EQ(item.at("schema_version"), 7);
    EXPECT_NE(first.at("id"), second.at("id"));
    EXPECT_EQ(first.at("schema_version"), 1);
    // Each generated id is 36 characters long; two saves of the same object got different ids
    // above.
    EXPECT_EQ(first.at("id").get_string().size(), 36u);

    const auto listed = store.list("note");
    ASSERT_EQ(listed.size(), 2u);
    // Newest first: the second save is at index 0, and the listed record compares equal to what
    // save returned.
    EXPECT_EQ(listed[0], second);
    // Field order survives the round trip.
    std::vector<std::string> keys;
    for (const auto& kv : listed[1]) keys.emplace_back(kv.key());
    // Given fields keep their places, schema_version included though its value changed, and the
    // missing id and created_at are appended in that order.
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "schema_version", "id", "created_at"}));

    // A record that already carries id and created_at keeps both, as returned and as listed.
    const json::Object given = store.save("note", {{"id", "n1"}, {"created_at", "2020-01-01T00:00:00+00:00"}});
    EXPECT_EQ(given.at("created_at"), "2020-01-01T00:00:00+00:00");
    EXPECT_EQ(store.list("note")[0].at("created_at"), "2020-01-01T00:00:00+00:00");
}

// A row is keyed by id alone, so saving "d1" under task replaces the draft row instead of adding a
// second one.
TEST_F(StoreTest, SavingUnderAnotherKindMovesTheRecord) {
    Store store(file);
    store.save("draft", {{"id", "d1"}, {"steps", json::Array{}}});
    store.save("task", {{"id", "d1"}, {"name", "Commande"}});
    EXPECT_TRUE(store.list("draft").empty());
    EXPECT_EQ(ids(store, "task"), std::vector<std::string>{"d1"});

    store.save("deleted_task", store.list("task")[0]);
    // Removal matches kind and id together, so naming the old kind leaves the row in place.
    store.remove("task", "d1");  // filed under deleted_task now: nothing removed
    EXPECT_EQ(ids(store, "deleted_task"), std::vector<std::string>{"d1"});
    store.remove("deleted_task", "d1");
    EXPECT_TRUE(store.list("deleted_task").empty());
}

// Order follows the last write, not creation: saving "a" again with an unchanged body moves it
// from c, b, a to a, c, b.
TEST_F(StoreTest, ListsMostRecentlyWrittenFirst) {
    Store store(file);
    for (const char* id : {"a", "b", "c"}) store.save("conversation", {{"id", id}});
    EXPECT_EQ(ids(store, "conversation"), (std::vector<std::string>{"c", "b", "a"}));
    store.save("conversation", store.list("conversation")[2]);  // unchanged "a"
    EXPECT_EQ(ids(store, "conversation"), (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(StoreTest, NonAsciiIsStoredAsItselfAndSurvivesReopening) {
    {
        Store store(file);
        store.save("domain", {{"id", "x"}, {"name", "Électricité → 😀"}});
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT body FROM items", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const std::string body = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_NE(body.find("\"Électricité → 😀\""), std::string::npos) << body;
    EXPECT_EQ(body.find("\\u"), std::string::npos);

    Store reopened(file);
    EXPECT_EQ(reopened.list("domain")[0].at("name"), "Électricité → 😀");
}

// The accented folder does not exist beforehand, so this also checks that the constructor creates
// a parent whose name is not ASCII.
TEST_F(StoreTest, OpensUnderAFolderNamedWithAccents) {
    // Windows user folders often carry accents; the path must reach SQLite whole.
    const auto accented = dir.path() / std::filesystem::path(u8"Élodie Müller") / "tavrel.sqlite3";
    {
        Store store(accented);
        store.save("domain", {{"id", "x"}, {"name", "Cuisine"}});
    }
    EXPECT_TRUE(std::filesystem::exists(accented));
    Store reopened(accented);
    EXPECT_EQ(reopened.list("domain").size(), 1u);
}

TEST_F(StoreTest, FailedWriteLeavesThePreviousRow) {
    Store store(file);
    store.save("task", {{"id", "t1"}, {"name", "avant"}});
    // Another connection holds the write lock: our save must fail and change nothing.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
    // busy_timeout=0 makes this connection fail at once instead of waiting, and BEGIN EXCLUSIVE
    // takes the write lock immediately, so the Store's save meets a held lock.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA busy_timeout=0; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(6));  // beyond the store's 5 s busy wait
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    EXPECT_THROW(store.save("task", {{"id", "t1"}, {"name", "après"}}), std::runtime_error);
    // Joined before sqlite3_close so the thread never issues ROLLBACK on a closed handle.
    release.join();
    sqlite3_close(other);
    // The lock has been released here, so this read shows that the failed save changed nothing.
    EXPECT_EQ(store.list("task")[0].at("name"), "avant");
    // The store is still usable afterwards.
    store.save("task", {{"id", "t1"}, {"name", "après"}});
    EXPECT_EQ(store.list("task")[0].at("name"), "après");
}

// The trigger, added through a second connection, makes only inserts of kind "plein" abort, with
// its message carried into the exception. Three attempts in a row must each report that message,
// which holds only if each failure ended its transaction. The saves of "task" afterwards show that
// writes of other kinds still work.
TEST_F(StoreTest, AWriteThatFailsInsideItsTransactionLeavesTheStoreUsable) {
    Store store(file);
    store.save("task", {{"id", "t1"}, {"name", "gardée"}});
    // A failure after BEGIN, as a full disk would give: the statement fails, the
    // transaction must still be ended, or every later write would fail too.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "CREATE TRIGGER full BEFORE INSERT ON items WHEN NEW.kind = 'plein' "
                           "BEGIN SELECT RAISE(ABORT, 'disque plein'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    for (int i = 0; i < 3; ++i) {
        try {
            store.save("plein", {{"id", "x"}});
            ADD_FAILURE() << "the write did not fail";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("disque plein"), std::string::npos) << e.what();
        }
    }
    store.save("task", {{"id", "t2"}, {"name", "après"}});
    // t2 lists before t1, and t1 keeps its original name, so the failures touched no other row.
    EXPECT_EQ(ids(store, "task"), (std::vector<std::string>{"t2", "t1"}));
    EXPECT_EQ(store.list("task")[1].at("name"), "gardée");
    EXPECT_TRUE(store.list("plein").empty());
}

// Infinity and NaN have no JSON text, so save throws Refusal for them.
TEST_F(StoreTest, EveryStoredBodyReadsBackWithItsExactNumbers) {
    Store store(file);
    // A value that has no JSON text is refused before anything is written, so that
    // one bad value can never make a whole kind unreadable.
    store.save("task", {{"id", "ok"}, {"elapsed", 0.5}});
    EXPECT_THROW(store.save("task", {{"id", "bad"}, {"elapsed", std::numeric_limits<double>::infinity()}}), Refusal);
    // This refused save reuses the existing id "ok", and the check below shows that row still
    // holds 0.5, so a refusal overwrites nothing.
    EXPECT_THROW(store.save("task", {{"id", "ok"}, {"v", json::Array{std::nan("")}}}), Refusal);
    ASSERT_EQ(ids(store, "task"), std::vector<std::string>{"ok"});
    EXPECT_EQ(store.list("task")[0].at("elapsed"), 0.5);

    // Random doubles of every magnitude, saved, listed, saved again and listed: the
    // same bits each time.
    std::mt19937_64 random(42);
    json::Array values;
    std::vector<std::uint64_t> bits;
    while (values.size() < 5000) {
        // Reinterpreting 64 random bits reaches every exponent, subnormals and negative zero;
        // non-finite draws are skipped because save refuses them.
        const double d = std::bit_cast<double>(random());
        if (!std::isfinite(d)) continue;
        values.push_back(d);
        bits.push_back(std::bit_cast<std::uint64_t>(d));
    }
    store.save("numbers", {{"id", "n"}, {"values", values}});
    // Round 0 checks the first save; round 1 checks a record that was parsed back and saved again,
    // so both writing and re-writing must give the same digits.
    for (int round = 0; round < 2; ++round) {
        auto listed = store.list("numbers");
        const auto& read = listed.at(0).at("values").as_array();
        ASSERT_EQ(read.size(), bits.size());
        for (std::size_t i = 0; i < bits.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(read[i].as_double()), bits[i]) << i;
        store.save("numbers", listed.at(0));
    }
}

TEST_F(StoreTest, RefusesBadFilesAndUseAfterClose) {
    // A folder at the database path cannot be opened as a file, so the constructor throws.
    const auto folder_as_file = dir.path() / "folder.sqlite3";
    std::filesystem::create_directories(folder_as_file);
    EXPECT_THROW(Store{folder_as_file}, std::runtime_error);

    const auto garbage = dir.path() / "garbage.sqlite3";
    // 4096 bytes that are not a database must make the constructor throw, instead of the first
    // later call.
    std::ofstream(garbage) << std::string(4096, 'x');
    EXPECT_THROW(Store{garbage}, std::runtime_error);

    Store store(file);
    store.close();
    store.close();  // closing twice is harmless
    // After close, list and save throw runtime_error instead of reaching a freed connection.
    EXPECT_THROW(store.list("task"), std::runtime_error);
    EXPECT_THROW(store.save("task", {}), std::runtime_error);
}

// Four threads share one Store and each saves 50 records without an id, so every save gets a new
// id. 200 rows means no concurrent write was lost or overwrote another.
TEST_F(StoreTest, ConcurrentWritersLoseNothing) {
    Store store(file);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 50; ++i) store.save("note", {{"writer", t}, {"i", i}});
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(store.list("note").size(), 200u);
}

}  // namespace
}  // namespace tavrel::store
