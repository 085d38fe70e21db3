/*
 * Drives the account gateway through the fixture's call, error and snapshot helpers the way the
 * page does: signed-out commands, registration and sign-in, remembered sessions, password and
 * location changes, window commands, concurrent calls, and logouts refused while a recording or a
 * chat answer runs. Each account has its own workspace database under users/<id>. A second
 * Accounts object opened on the same root checks what was written to disk apart from the gateway.
 * The last part builds an older single-user library in the root, checks that import_legacy copies
 * it once into the first account created, and checks which old document records may name a file.
 */
#include "app/account_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "accounts/accounts.h"
#include "ai/local_engine.h"
#include "app/legacy_import.h"
#include "gateway_fixture.h"
#include "store/store.h"

// After the desktop headers: httplib brings <windows.h>, whose macros would rename
// their constants.
#include "fakes/fake_engine.h"

namespace tavrel::testing {
namespace {

namespace fs = std::filesystem;

// Exact refusal texts; the tests compare whole strings, so any wording change must be made here
// too.
constexpr const char* SIGN_IN_FIRST = "Connectez-vous pour accéder à votre espace.";
constexpr const char* SIGN_OUT_FIRST = "Déconnectez-vous avant de changer de compte.";
constexpr const char* CANNOT_PROTECT =
    "Windows ne peut pas protéger la connexion. Votre compte est enregistré : reconnectez-vous en décochant Rester "
    "connecté.";

// Creates the parent folders and truncates, so a second write replaces the bytes.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What session.bin says, read by a second, independent accounts object.
std::optional<accounts::PublicAccount> remembered(const fs::path& root) {
    // A fresh object reads the session from the file, not from the gateway's memory.
    accounts::Accounts reader(root);
    return reader.remembered();
}

TEST_F(GatewayTest, SignedOutSnapshotTellsWhetherAnyAccountExists) {
    EXPECT_EQ(snapshot(), (json::Object{{"authenticated", false}, {"has_accounts", false}}));
    {
        // The account is added behind the gateway's back through another Accounts object;
        // has_accounts must still turn true.
        accounts::Accounts elsewhere(root);
        elsewhere.register_account(person("paul@exemple.fr"));
    }
    EXPECT_EQ(snapshot(), (json::Object{{"authenticated", false}, {"has_accounts", true}}));
}

TEST_F(GatewayTest, SignedOutCommands) {
    struct Case {
        const char* method;
        json::Value data;
        const char* error;  // nullptr: succeeds
    };
    // Every command except check_updates is refused while signed out, unknown names included.
    const std::vector<Case> cases = {
        {"chat", json::Object{{"text", "Bonjour"}}, SIGN_IN_FIRST},
        {"logout", nullptr, SIGN_IN_FIRST},
        {"change_password", json::Object{{"current_password", PASSWORD}, {"password", "une autre phrase"}},
         SIGN_IN_FIRST},
        {"update_account", json::Object{{"location", "Québec"}}, SIGN_IN_FIRST},
        {"import_legacy", json::Object{{"confirmed", true}}, SIGN_IN_FIRST},
        {"save_domain", json::Object{{"name", "x"}}, SIGN_IN_FIRST},
        {"frobnicate", nullptr, SIGN_IN_FIRST},
        {"Snapshot", nullptr, SIGN_IN_FIRST},  // names match exactly
        {"check_updates", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        if (c.error)
            EXPECT_EQ(error(c.method, c.data), c.error);
        else
            EXPECT_EQ(ok(gateway->invoke(c.method, c.data)), json::Value(true));
    }
    // sync also works signed out and returns an empty event list.
    EXPECT_EQ(call("sync"), (json::Object{{"events", json::Array{}}}));
}

TEST_F(GatewayTest, DataThatIsNotAnObjectCountsAsEmpty) {
    // The refusal for an empty object is the reference each non-object value must match.
    const std::string empty_refusal = error("login", json::Object{});
    ASSERT_NE(empty_refusal, "(succeeded)");
    for (const json::Value& data :
         {json::Value(nullptr), json::Value(json::Array{"email", "password"}), json::Value("texte"), json::Value(12)}) {
        SCOPED_TRACE(json::write(data));
        EXPECT_EQ(error("login", data), empty_refusal);
        EXPECT_EQ(ok(gateway->invoke("snapshot", data)).as_object().at("authenticated"), json::Value(false));
    }
}

TEST_F(GatewayTest, RegistrationOpensTheAccountsOwnWorkspaceWithItsBusinessDomain) {
    // The location and domain checked below come from the fixture's person record.
    EXPECT_EQ(call("register", person("marie@exemple.fr")), json::Value(true));
    const json::Object state = snapshot();
    EXPECT_EQ(state.at("authenticated"), json::Value(true));
    const json::Object& account = state.at("account").as_object();
    EXPECT_EQ(account.at("email"), json::Value("marie@exemple.fr"));
    EXPECT_EQ(account.at("location"), json::Value("Laval"));
    const json::Object& domain = state.at("domain").as_object();
    EXPECT_EQ(domain.at("name"), json::Value("Pâtisserie"));
    EXPECT_EQ(domain.at("notes"), json::Value("Entreprise : Boulangerie Soleil"));
    const std::string id(account.at("id").as_string());
    // The workspace database lies under the account's id.
    EXPECT_TRUE(fs::exists(root / "users" / id / "tavrel.sqlite3"));
    EXPECT_FALSE(fs::exists(root / "tavrel.sqlite3"));  // nothing in the shared root

    // While someone is signed in, both register and login are refused.
    EXPECT_EQ(error("register", person("paul@exemple.fr")), SIGN_OUT_FIRST);
    EXPECT_EQ(error("login", credentials("marie@exemple.fr")), SIGN_OUT_FIRST);
}

TEST_F(GatewayTest, EachAccountSeesOnlyItsOwnWorkspace) {
    call("register", person("marie@exemple.fr"));
    // Saved in Marie's workspace only.
    call("save_domain", json::Object{{"name", "Réservé à Marie"}, {"notes", ""}});
    call("logout");
    call("register", person("paul@exemple.fr"));
    const json::Object state = snapshot();
    // Paul's workspace must not list Marie's domain.
    for (const auto& d : state.at("domains").as_array())
        EXPECT_NE(d.as_object().at("name"), json::Value("Réservé à Marie"));
    call("logout");
    call("login", credentials("marie@exemple.fr"));
    // Signing Marie back in reopens her workspace with the domain she saved.
    EXPECT_EQ(snapshot().at("domain").as_object().at("name"), json::Value("Réservé à Marie"));
}

TEST_F(GatewayTest, AccountRefusalsPassThroughUnchanged) {
    call("register", person("marie@exemple.fr"));
    call("logout");
    // Texts from the accounts layer reach the page unchanged.
    EXPECT_EQ(error("login", json::Object{{"email", "marie@exemple.fr"}, {"password", "mauvais mot de passe"}}),
              "Courriel ou mot de passe incorrect.");
    EXPECT_EQ(error("register", person("marie@exemple.fr")), "Cette adresse possède déjà un compte local.");
    EXPECT_FALSE(fs::exists(root / "users" / "x"));
    EXPECT_EQ(snapshot().at("authenticated"), json::Value(false));
}

// Only the boolean true keeps the user signed in; anything else also ends a session
// remembered before.
TEST_F(GatewayTest, RememberOnlyForExactlyTrue) {
    // The second argument asks to stay signed in.
    call("register", person("marie@exemple.fr", true));
    ASSERT_TRUE(remembered(root));
    call("logout");
    struct Case {
        json::Value remember;
        bool kept;
    };
    // Only boolean true keeps the session; the string, the number and null each also clear the
    // session that was on disk.
    for (const Case& c : {Case{true, true}, Case{"true", false}, Case{1, false}, Case{nullptr, false}}) {
        SCOPED_TRACE(json::write(c.remember));
        {  // a session left by an earlier sign-in
            accounts::Accounts other(root);
            // Writes a remembered session before the gateway's login, so each case starts with one
            // present.
            other.remember(other.login(credentials("marie@exemple.fr")));
        }
        ASSERT_TRUE(remembered(root));
        call("login", credentials("marie@exemple.fr", c.remember));
        EXPECT_EQ(remembered(root).has_value(), c.kept);
        call("logout");
        EXPECT_FALSE(remembered(root));  // logout ends it
    }
}

TEST_F(GatewayTest, SnapshotRestoresARememberedSession) {
    call("register", person("marie@exemple.fr", true));
    // Closing and reopening stands for a restart of the program.
    gateway->close();
    gateway = open_gateway();
    const json::Object state = snapshot();
    EXPECT_EQ(state.at("authenticated"), json::Value(true));
    EXPECT_EQ(state.at("account").as_object().at("email"), json::Value("marie@exemple.fr"));
    EXPECT_EQ(state.at("domain").as_object().at("name"), json::Value("Pâtisserie"));
    // The restored session counts as signed in, so a second sign-in is refused.
    EXPECT_EQ(error("login", credentials("marie@exemple.fr")), SIGN_OUT_FIRST);

    // restore_session does the same without a command.
    gateway->close();
    gateway = open_gateway();
    // After restore_session the gateway is signed in, which the refused register below shows.
    gateway->restore_session();
    EXPECT_EQ(error("register", person("paul@exemple.fr")), SIGN_OUT_FIRST);
}

TEST_F(GatewayTest, AProtectionFailureLeavesTheAccountRegisteredAndNobodySignedIn) {
    fs::create_directories(root / "session.tmp");  // in the way of session.bin's replacement
    // The account is saved before the session write fails, so the refusal leaves an account and
    // nobody signed in.
    EXPECT_EQ(error("register", person("marie@exemple.fr", true)), CANNOT_PROTECT);
    EXPECT_EQ(snapshot(), (json::Object{{"authenticated", false}, {"has_accounts", true}}));
    // A login that asks to be remembered fails the same way.
    EXPECT_EQ(error("login", credentials("marie@exemple.fr", true)), CANNOT_PROTECT);
    EXPECT_EQ(snapshot().at("authenticated"), json::Value(false));
    // Unticking "stay signed in" is the way out.
    EXPECT_EQ(call("login", credentials("marie@exemple.fr", false)), json::Value(true));
    EXPECT_EQ(snapshot().at("authenticated"), json::Value(true));
}

TEST_F(GatewayTest, LogoutEndsTheSessionAndShowsTheStartScreen) {
    call("register", person("marie@exemple.fr", true));
    EXPECT_EQ(call("logout"), json::Value(true));
    // Logout also deletes the remembered session.
    EXPECT_FALSE(remembered(root));
    EXPECT_EQ(snapshot(), (json::Object{{"authenticated", false}, {"has_accounts", true}}));
    EXPECT_EQ(error("chat", json::Object{{"text", "Bonjour"}}), SIGN_IN_FIRST);
    // A second logout is refused like any command from a signed-out user.
    EXPECT_EQ(error("logout"), SIGN_IN_FIRST);
}

TEST_F(GatewayTest, ChangePasswordKeepsOnlyASessionThatExisted) {
    // Once with a remembered session and once without.
    for (const bool stayed : {true, false}) {
        SCOPED_TRACE(stayed);
        const std::string email = stayed ? "marie@exemple.fr" : "paul@exemple.fr";
        // A different address each pass, since the first account stays registered.
        call("register", person(email, stayed));
        EXPECT_EQ(
            call("change_password", json::Object{{"current_password", PASSWORD}, {"password", "nouvelle phrase"}}),
            json::Value(true));
        const auto now = remembered(root);
        // A session is written again only when one existed before the change.
        EXPECT_EQ(now.has_value(), stayed);
        if (stayed) {
            EXPECT_EQ(now->email, email);
        }
        call("logout");
        // The new password works after signing out.
        EXPECT_EQ(call("login", json::Object{{"email", email}, {"password", "nouvelle phrase"}}), json::Value(true));
        call("logout");
    }
}

TEST_F(GatewayTest, UpdateAccountReachesTheWorkspace) {
    call("register", person("marie@exemple.fr"));
    EXPECT_EQ(call("update_account", json::Object{{"location", "Québec"}}), json::Value(true));
    EXPECT_EQ(snapshot().at("account").as_object().at("location"), json::Value("Québec"));
    // 161 characters is one over the 160 limit.
    EXPECT_EQ(error("update_account", json::Object{{"location", std::string(161, 'x')}}),
              "La localisation doit contenir au maximum 160 caractères.");
    // The refused update leaves the earlier value.
    EXPECT_EQ(snapshot().at("account").as_object().at("location"), json::Value("Québec"));
}

TEST_F(GatewayTest, WorkspaceCommandsPassThroughTheCommandTable) {
    call("register", person("marie@exemple.fr"));
    EXPECT_EQ(error("frobnicate"), "Commande inconnue.");
    // Command names match exactly, signed in too.
    EXPECT_EQ(error("Snapshot"), "Commande inconnue.");
    // Without text the refusal is the missing key's name in quotes, passed through as is.
    EXPECT_EQ(error("chat"), "'text'");
    EXPECT_EQ(call("chat", json::Object{{"text", "combien font 12 * 7"}}), json::Value(true));
    const json::Array messages = snapshot().at("messages").as_array();
    ASSERT_EQ(messages.size(), 2u);
    // The answer to 12 * 7 must contain 84.
    EXPECT_NE(std::string(messages[1].as_object().at("text").as_string()).find("84"), std::string::npos);
    // The answer queued a state event for the page.
    const json::Array events = call("sync").as_object().at("events").as_array();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().as_object().at("type"), json::Value("state"));
}

TEST_F(GatewayTest, WindowCommandsWithAndWithoutAWindow) {
    // With no window set, window commands return null and do nothing.
    for (const char* method : {"close", "minimize", "maximize"}) EXPECT_EQ(call(method), json::Value(nullptr));
    RecordingWindow window;
    gateway->set_window(&window);
    for (const char* method : {"minimize", "maximize", "close"}) EXPECT_EQ(call(method), json::Value(nullptr));
    call("register", person("marie@exemple.fr"));
    for (const char* method : {"maximize", "close"}) EXPECT_EQ(call(method), json::Value(nullptr));
    // maximize reaches the window as toggle_fullscreen and close as destroy, signed out and signed
    // in alike.
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"minimize", "toggle_fullscreen", "destroy", "toggle_fullscreen", "destroy"}));
    gateway->set_window(nullptr);
    // After the window is unset, close records nothing more.
    EXPECT_EQ(call("close"), json::Value(nullptr));
    EXPECT_EQ(window.calls.size(), 5u);
}

TEST_F(GatewayTest, CloseEndsTheWorkspaceAndTheAccounts) {
    RecordingWindow window;
    gateway->set_window(&window);
    call("register", person("marie@exemple.fr", true));
    gateway->close();
    // The gateway never closes the window itself.
    gateway->close();                   // a second close is harmless
    EXPECT_TRUE(window.calls.empty());  // the window is the program's to close
    // After close every command fails, snapshot included.
    EXPECT_NE(error("snapshot"), "(succeeded)");
    // The remembered session outlives the program.
    gateway = open_gateway();
    EXPECT_EQ(snapshot().at("authenticated"), json::Value(true));
}

// Calls from several threads of the web view at once: the gateway's lock makes each
// whole command run alone, so only one sign-in can find nobody signed in.
TEST_F(GatewayTest, ConcurrentSignInsOpenOneWorkspace) {
    call("register", person("marie@exemple.fr"));
    call("logout");
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the vector needs no lock.
    std::vector<json::Object> answers(4);
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = gateway->invoke("login", credentials("marie@exemple.fr")); });
    std::vector<json::Object> polls;
    // sync calls from the test thread run at the same time as the sign-ins and must all succeed.
    for (int i = 0; i < 20; ++i) polls.push_back(gateway->invoke("sync", json::Value()));
    for (auto& t : threads) t.join();
    int signed_in = 0;
    for (const auto& answer : answers) {
        if (answer.at("ok") == json::Value(true))
            ++signed_in;
        else
            EXPECT_EQ(answer.at("error"), json::Value(SIGN_OUT_FIRST));
    }
    // Exactly one sign-in succeeds; every other one gets the signed-in refusal.
    EXPECT_EQ(signed_in, 1);
    for (const auto& poll : polls) EXPECT_EQ(poll.at("ok"), json::Value(true));
}

// A recording counting down keeps the user in; once stopped, the logout goes through
// and the next snapshot is the start screen.
TEST_F(GatewayTest, LogoutWaitsForTheRecordingCountdown) {
    // true opens a hardware workspace, which starts the engine and allows recording.
    gateway = open_gateway(true);
    call("register", person("marie@exemple.fr", true));
    // The engine start-up that a hardware workspace begins ends at once: no engine here.
    ASSERT_TRUE(eventually([&] {
        const json::Object state = snapshot();
        return std::string(state.at("engine").as_object().at("status").as_string()).find("pas installé") !=
               std::string::npos;
    }));
    // The shared mode on screen 0 first counts down.
    EXPECT_EQ(call("start_record", json::Object{{"mode", "shared"}, {"screen", 0}}), json::Value(true));
    EXPECT_EQ(snapshot().at("activity"), json::Value("countdown"));
    EXPECT_EQ(error("logout"), "Terminez l’activité en cours avant de vous déconnecter.");
    EXPECT_EQ(error("import_legacy", json::Object{{"confirmed", true}}), "Terminez l’activité en cours.");
    // The refused logout left the remembered session in place.
    EXPECT_TRUE(remembered(root));
    EXPECT_EQ(call("stop"), json::Value(true));
    // Stopping is not immediate, so the test waits for idle before logging out.
    ASSERT_TRUE(eventually([&] { return snapshot().at("activity") == json::Value("idle"); }));
    EXPECT_EQ(call("logout"), json::Value(true));
    EXPECT_EQ(snapshot(), (json::Object{{"authenticated", false}, {"has_accounts", true}}));
}

// A chat answer in progress keeps the user in: the worker still writes into the
// workspace. The test engine holds its answer until released.
TEST_F(GatewayTest, LogoutWaitsForTheChatAnswer) {
    // The fake engine sends its answer in two pieces after a 1500 ms delay.
    fakes::FakeEngine engine(
        json::Object{{"models", json::Array{"qwen3:1.7b"}},
                     {"chat", json::Object{{"pieces", json::Array{"Bonjour ", "Marie"}}, {"delay_ms", 1500}}}});
    // Points the app at the fake engine's port.
    set_env("TAVREL_ENGINE_PORT", std::to_string(engine.listen()));
    write_file(ai::program_path(ai::root_path()), "");  // all "installed" looks for
    call("register", person("marie@exemple.fr", true));
    EXPECT_EQ(call("chat", json::Object{{"text", "Raconte-moi une histoire courte"}}), json::Value(true));
    EXPECT_EQ(error("logout"), "Terminez l’activité en cours avant de vous déconnecter.");
    EXPECT_TRUE(remembered(root));  // refused before anything changed
    EXPECT_EQ(error("import_legacy", json::Object{{"confirmed", true}}), "Terminez l’activité en cours.");
    // Waits up to 200 × 50 ms, 10 seconds, for the answer to finish.
    for (int i = 0; i < 200 && snapshot().at("chat_busy") == json::Value(true); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(call("logout"), json::Value(true));
    EXPECT_EQ(snapshot().at("authenticated"), json::Value(false));
    // Clears the variable so later tests do not reach this engine.
    set_env("TAVREL_ENGINE_PORT", "");
}

// ---- Recovery of the older single-user library ----

constexpr const char* INSIDE_SHA = "4a1b0c7e";
// Refusal texts of import_legacy, compared whole.
constexpr const char* NOT_CONFIRMED = "Confirmez la récupération des anciennes données.";
constexpr const char* FIRST_ACCOUNT_ONLY = "Réservé au premier compte créé sur cet ordinateur.";
constexpr const char* ALREADY_DONE = "Anciennes données déjà récupérées.";
constexpr const char* NO_LIBRARY = "Aucune ancienne bibliothèque disponible.";

// A task record with an extra kept_field, to show that import keeps fields it does not know.
json::Object task(const std::string& id, const std::string& name) {
    return json::Object{{"id", id},
                        {"name", name},
                        {"description", "Chercher un produit"},
                        {"learning_version", 2},
                        {"steps", json::Array{json::Object{{"kind", "text"}, {"text", "AB-123"}, {"elapsed", 0.5}}}},
                        {"layout", json::Array{json::Array{0, 0, 1920, 1080}}},
                        {"parameters", json::Array{}},
                        {"kept_field", "gardé tel quel"}};
}

// The id is derived from the digest, as in the old store.
json::Object document(const std::string& sha256, const std::string& name) {
    return json::Object{{"id", "document:" + sha256}, {"sha256", sha256}, {"name", name}};
}

// An old library in `root`: two tasks, a workflow, and documents whose files lie
// inside root/documents or try to reach root/secret.txt outside it.
void make_old_library(const fs::path& root) {
    // The only document whose file lies inside root/documents.
    write_file(root / "documents" / (std::string(INSIDE_SHA) + ".txt"), "Le lot AB-12 est au dépôt nord.\n");
    // Lies outside documents; no record may lead to it.
    write_file(root / "secret.txt", "Ne doit jamais être importé.\n");
    store::Store old(root / "tavrel.sqlite3");
    old.save("task", task("task-old", "Ancienne tâche"));
    old.save("task", task("task-new", "Nouvelle tâche"));
    old.save("workflow", json::Object{{"id", "wf-1"}, {"name", "Soir"}, {"task_ids", json::Array{"task-old"}}});
    // The one record that must be imported.
    old.save("document", document(INSIDE_SHA, "Notes du Dépôt.TXT"));
    // Its digest climbs out of documents toward secret.txt.
    old.save("document", document("../secret", "fuite.txt"));
    // No file exists for this one.
    old.save("document", document("absent", "absent.txt"));
}

class LegacyImportTest : public GatewayTest {
protected:
    // Builds the old library in the shared root before each test.
    void SetUp() override { make_old_library(root); }
    // Path of the signed-in account's workspace database, from the id in the snapshot.
    fs::path workspace_file() {
        const json::Object state = snapshot();
        return root / "users" / std::string(state.at("account").as_object().at("id").as_string()) / "tavrel.sqlite3";
    }
};

TEST_F(LegacyImportTest, CopiesTasksWorkflowsAndDocumentsOnceIntoTheFirstAccount) {
    // Kept to show that import only reads the old library.
    const std::string library_before = read_file(root / "tavrel.sqlite3");
    call("register", person("marie@exemple.fr"));
    // The string "true" and missing data do not confirm.
    EXPECT_EQ(error("import_legacy", json::Object{{"confirmed", "true"}}), NOT_CONFIRMED);
    EXPECT_EQ(error("import_legacy"), NOT_CONFIRMED);
    EXPECT_EQ(call("import_legacy", json::Object{{"confirmed", true}}), json::Value(true));

    const json::Object state = snapshot();
    // Only the record whose file lies inside documents is imported; the escaping and absent ones
    // are skipped.
    ASSERT_EQ(state.at("documents").as_array().size(), 1u);
    EXPECT_EQ(state.at("documents").as_array()[0].as_object().at("name"), json::Value("Notes du Dépôt.TXT"));
    {
        store::Store workspace(workspace_file());
        // Saved in the order the old store listed them (most recent first), so the
        // workspace now lists them the other way round; ids and fields unchanged.
        const auto tasks = workspace.list("task");
        ASSERT_EQ(tasks.size(), 2u);
        EXPECT_EQ(tasks[0].at("id"), json::Value("task-old"));
        EXPECT_EQ(tasks[1].at("id"), json::Value("task-new"));
        EXPECT_EQ(tasks[0].at("kept_field"), json::Value("gardé tel quel"));
        const auto workflows = workspace.list("workflow");
        ASSERT_EQ(workflows.size(), 1u);
        EXPECT_EQ(workflows[0].at("id"), json::Value("wf-1"));
        // This marker makes a second import refused.
        const auto marker = workspace.list("legacy_import");
        ASSERT_EQ(marker.size(), 1u);
        EXPECT_EQ(marker[0].at("id"), json::Value("legacy"));
        EXPECT_EQ(marker[0].at("done"), json::Value(true));
    }
    // A second import is refused once the marker is present.
    EXPECT_EQ(error("import_legacy", json::Object{{"confirmed", true}}), ALREADY_DONE);
    EXPECT_EQ(read_file(root / "tavrel.sqlite3"), library_before);  // only ever read

    call("logout");
    call("register", person("paul@exemple.fr"));
    // Paul is not the first account created, so he cannot import.
    EXPECT_EQ(error("import_legacy", json::Object{{"confirmed", true}}), FIRST_ACCOUNT_ONLY);
}

TEST_F(LegacyImportTest, TheFirstAccountIsTheOneCreatedFirstNotTheOneSignedInFirst) {
    {
        accounts::Accounts elsewhere(root);
        // Paul is created first, outside the gateway.
        elsewhere.register_account(person("paul@exemple.fr"));
    }
    call("register", person("marie@exemple.fr"));
    // Marie signed in first, but she is not the first account created.
    EXPECT_EQ(error("import_legacy", json::Object{{"confirmed", true}}), FIRST_ACCOUNT_ONLY);
    call("logout");
    call("login", credentials("paul@exemple.fr"));
    EXPECT_EQ(call("import_legacy", json::Object{{"confirmed", true}}), json::Value(true));
}

TEST_F(LegacyImportTest, WithoutAnOldLibrary) {
    fs::remove(root / "tavrel.sqlite3");
    call("register", person("marie@exemple.fr"));
    EXPECT_EQ(error("import_legacy", json::Object{{"confirmed", true}}), NO_LIBRARY);
    // Looking for a library does not create the file.
    EXPECT_FALSE(fs::exists(root / "tavrel.sqlite3"));  // not created by looking
    // Nothing was marked: a library put back later can still be recovered.
    make_old_library(root);
    // The failed attempt left no marker, so this import succeeds.
    EXPECT_EQ(call("import_legacy", json::Object{{"confirmed", true}}), json::Value(true));
}

// Which old document records name a file that may be imported.
TEST(LegacyDocumentFile, OnlyRegularFilesResolvedInsideTheDocumentsFolder) {
    TempDir dir;
    const fs::path root = dir.path();
    const fs::path documents = root / "documents";
    write_file(documents / "d1.txt", "dedans");
    write_file(documents / "sub" / "d2.pdf", "dedans aussi");
    write_file(root / "secret.txt", "dehors");
    write_file(root / "documents-bis" / "d3.txt", "à côté, même début de nom");
    // A folder whose name ends in .txt, to check that folders are refused.
    fs::create_directories(documents / "dossier.txt");
    struct Case {
        json::Value sha256;
        json::Value name;
        std::optional<fs::path> expected;
    };
    // The digest gives a path under documents and the name gives only the extension, lower-cased.
    const std::vector<Case> cases = {
        {"d1", "Notes.TXT", documents / "d1.txt"},        // extension lower-cased
        {"d1", "../../Notes.txt", documents / "d1.txt"},  // only the name's extension counts
        {"sub/../d1", "a.txt", documents / "d1.txt"},     // resolved, and still inside
        {"sub/d2", "rapport.PDF", documents / "sub" / "d2.pdf"},
        {"../secret", "x.txt", std::nullopt},            // climbs out through the digest
        {"../documents-bis/d3", "x.txt", std::nullopt},  // a sibling sharing the prefix
        {"sub/../../secret", "x.txt", std::nullopt},
        {"x", "../../secret.txt", std::nullopt},  // the name cannot lead out
        {"secret", "x/../../../secret.txt", std::nullopt},
        {"dossier", "a.txt", std::nullopt},  // a folder, not a file
        {"absent", "a.txt", std::nullopt},
        {"", ".txt", std::nullopt},
        {42, "a.txt", std::nullopt},
        {"d1", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        json::Object record{{"sha256", c.sha256}, {"name", c.name}};
        SCOPED_TRACE(json::write(record));
        const auto found = app::legacy_document_file(documents, record);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            // The result is compared with the canonical path, so the found path is already
            // resolved.
            EXPECT_EQ(*found, fs::canonical(*c.expected));
        }
    }
    // Through a link planted inside the folder, pointing out of it.
    std::error_code ec;
    fs::create_symlink(root / "secret.txt", documents / "lien.txt", ec);
    // Creating links can fail without the needed rights; the rest of the test is then skipped.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    // A file link pointing outside documents is refused.
    EXPECT_EQ(app::legacy_document_file(documents, json::Object{{"sha256", "lien"}, {"name", "a.txt"}}), std::nullopt);
    fs::create_directory_symlink(root / "documents-bis", documents / "lien-dossier", ec);
    ASSERT_FALSE(ec);
    // A folder link leading outside is refused too.
    EXPECT_EQ(app::legacy_document_file(documents, json::Object{{"sha256", "lien-dossier/d3"}, {"name", "a.txt"}}),
              std::nullopt);
    // A link that stays inside is followed.
    fs::create_symlink(documents / "d1.txt", documents / "alias.txt", ec);
    ASSERT_FALSE(ec);
    // A link staying inside documents resolves to its target.
    EXPECT_EQ(app::legacy_document_file(documents, json::Object{{"sha256", "alias"}, {"name", "a.txt"}}),
              fs::canonical(documents / "d1.txt"));
}

}  // namespace
}  // namespace tavrel::testing
