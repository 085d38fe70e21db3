#include "updates/updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "release_server.h"
#include "support/temp_dir.h"
#include "test_authority.h"

namespace tavrel::updates {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hex(const std::string& raw) {
    return crypto::hex(crypto::Bytes(raw.begin(), raw.end()));
}

class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new tavrel::testing::TempDir;
        certificates_ = new tavrel::testing::TestCertificates(tavrel::testing::make_test_certificates(folder_->path()));
        testing::trust_test_authority(certificates_->ca_file);
        std::ifstream in(TAVREL_FAKE_INSTALLER, std::ios::binary);
        installer_ = new std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void TearDownTestSuite() {
        testing::trust_test_authority("");
        delete installer_;
        delete certificates_;
        delete folder_;
    }

    tavrel::testing::TempDir dir;
    ReleaseServer server{*certificates_};
    KeyPair key = generate_key_pair();
    fs::path updates = dir.path() / "updates";

    Channel channel(std::string feed_path = "/feed", bool packaged = false) {
        return Channel{server.url(feed_path), hex(key.public_key), "0.11.0", packaged};
    }

    // A release of the fake installer, served as announced.
    json::Object release(const std::string& version = "0.12.0") {
        server.set_installer(*installer_);
        return json::Object{{"version", version},
                            {"url", server.url("/installer")},
                            {"sha256", crypto::sha256_hex(*installer_)},
                            {"size", static_cast<std::int64_t>(installer_->size())},
                            {"notes", "Corrections"}};
    }

    // Waits for the running check to end (generous: Wine and sanitizers are slow).
    static json::Object finished(const Updater& updater) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (updater.snapshot().at("busy").as_bool() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return updater.snapshot();
    }
    static std::string status(const json::Object& snapshot) { return std::string(snapshot.at("status").as_string()); }

    static tavrel::testing::TempDir* folder_;
    static tavrel::testing::TestCertificates* certificates_;
    static std::string* installer_;
};
tavrel::testing::TempDir* UpdaterTest::folder_ = nullptr;
tavrel::testing::TestCertificates* UpdaterTest::certificates_ = nullptr;
std::string* UpdaterTest::installer_ = nullptr;

TEST_F(UpdaterTest, WithoutAChannelNothingEverStarts) {
    Updater updater(dir.path(), {}, Channel{"", "", "0.11.0", true});
    const json::Object idle{{"version", "0.11.0"},
                            {"configured", false},
                            {"status", "Canal de publication à configurer."},
                            {"busy", false},
                            {"ready", false}};
    EXPECT_EQ(updater.snapshot(), idle);
    updater.check();
    EXPECT_EQ(updater.snapshot(), idle);
    EXPECT_FALSE(updater.apply_on_exit());
    EXPECT_EQ(server.feed_hits, 0);
    // The build's own settings: no feed in a development build.
    EXPECT_EQ(Updater(dir.path()).snapshot().at("configured"), Channel::built_in().feed.empty() ? false : true);
}

TEST_F(UpdaterTest, DownloadsVerifiesAndKeepsANewerInstallerReady) {
    server.announce(release(), key.private_key);
    std::vector<std::string> seen;
    std::mutex seen_lock;
    Updater* self = nullptr;
    Updater updater(
        dir.path(),
        [&] {
            std::lock_guard lock(seen_lock);
            seen.push_back(status(self->snapshot()));
        },
        channel());
    self = &updater;
    EXPECT_EQ(status(updater.snapshot()), "Vérification automatique au démarrage.");
    updater.check();
    const json::Object done = finished(updater);
    EXPECT_EQ(status(done), "Mise à jour prête : elle sera installée à la fermeture de Tavrel.");
    EXPECT_EQ(done.at("ready"), true);
    EXPECT_EQ(done.at("configured"), true);
    std::lock_guard lock(seen_lock);
    EXPECT_EQ(seen, (std::vector<std::string>{"Recherche d’une nouvelle version…", "Téléchargement de Tavrel 0.12.0…",
                                              "Mise à jour prête : elle sera installée à la fermeture de Tavrel."}));
    EXPECT_EQ(read(updates / "Tavrel-Setup-0.12.0.exe"), *installer_);
    EXPECT_FALSE(fs::exists(updates / "Tavrel-Setup-0.12.0.part"));
    EXPECT_EQ(updater.ready_installer(), updates / "Tavrel-Setup-0.12.0.exe");
}

TEST_F(UpdaterTest, ComparesVersionsAsNumbers) {
    struct Case {
        const char* announced;
        bool newer;
    };
    for (const Case c : {Case{"0.11.0", false},
                         {"0.9.0", false},
                         {"0.10.99", false},
                         {"0.11.1", true},
                         {"0.12.0", true},
                         {"1.0.0", true}}) {
        server.announce(release(c.announced), key.private_key);
        Updater updater(dir.path(), {}, channel());
        updater.check();
        const json::Object done = finished(updater);
        EXPECT_EQ(status(done),
                  c.newer ? "Mise à jour prête : elle sera installée à la fermeture de Tavrel." : "Tavrel est à jour.")
            << c.announced;
        EXPECT_EQ(done.at("ready"), c.newer) << c.announced;
    }
}

TEST_F(UpdaterTest, EveryFailureEndsWithTheSameStatusAndNothingReady) {
    const std::string failed = "La mise à jour n’a pas pu être vérifiée. Vous pouvez réessayer.";
    struct Case {
        const char* label;
        std::function<void()> arrange;
        std::string reason;  // internal, for the log
        std::string feed_path = "/feed";
    };
    const std::string signature = "Signature de l’annonce invalide.";
    const std::string checked = "Vérification de la mise à jour échouée.";
    const std::string address = "Adresse de mise à jour invalide.";
    auto signed_then = [&](std::function<void(json::Object&)> change) {
        return [this, change] {
            json::Value envelope = sign_release(release(), key.private_key);
            change(envelope.as_object()["release"].as_object());
            server.set_feed(json::write(envelope));
        };
    };
    const Case cases[] = {
        {"url changed after signing", signed_then([&](json::Object& r) { r["url"] = server.url("/installer?other"); }),
         signature},
        {"member added after signing", signed_then([](json::Object& r) { r["channel"] = "beta"; }), signature},
        {"signed by another key", [&] { server.announce(release(), generate_key_pair().private_key); }, signature},
        {"not JSON", [&] { server.set_feed("{\"release\": "); }, "Le texte JSON est illisible"},
        {"feed missing", [] {}, "Réponse HTTP 404.", "/missing"},
        {"feed redirected to plain HTTP", [&] { server.announce(release(), key.private_key); }, address, "/to-http"},
        {"announcement over 65,536 bytes",
         [&] {
             std::string text = json::write(sign_release(release(), key.private_key));
             text.append(65'537 - text.size(), ' ');  // valid JSON: only its size is wrong
             server.set_feed(text);
         },
         "Annonce trop volumineuse."},
        {"installer shorter than announced",
         [&] {
             json::Object r = release();
             server.announce(r, key.private_key);
             server.set_installer(installer_->substr(0, installer_->size() - 1));
         },
         checked},
        {"installer bytes changed",
         [&] {
             json::Object r = release();
             server.announce(r, key.private_key);
             std::string changed = *installer_;
             changed[changed.size() / 2] ^= 0x01;
             server.set_installer(changed);
         },
         checked},
        {"installer one byte longer",
         [&] {
             json::Object r = release();
             server.announce(r, key.private_key);
             server.set_installer(*installer_, "x");
         },
         "Taille inattendue."},
        {"installer over plain HTTP",
         [&] {
             // Signed as it is: the publisher's own tool would refuse to sign it.
             json::Object r = release();
             r["url"] = "http://127.0.0.1:1/installer";
             const std::string signed_by_key = crypto::base64_encode(sign(key.private_key, signed_text(r)));
             server.set_feed(json::write(json::Object{{"release", r}, {"signature", signed_by_key}}));
         },
         address},
    };
    for (const auto& c : cases) {
        c.arrange();
        Updater updater(dir.path(), {}, channel(c.feed_path));
        updater.check();
        const json::Object done = finished(updater);
        EXPECT_EQ(status(done), failed) << c.label;
        EXPECT_EQ(updater.last_failure().substr(0, c.reason.size()), c.reason) << c.label;
        EXPECT_EQ(done.at("ready"), false) << c.label;
        EXPECT_FALSE(fs::exists(updates / "Tavrel-Setup-0.12.0.exe")) << c.label;
        EXPECT_EQ(updater.ready_installer(), std::nullopt);
    }
}

TEST_F(UpdaterTest, FollowsAnHttpsRedirectToTheFeed) {
    server.announce(release(), key.private_key);
    Updater updater(dir.path(), {}, channel("/moved"));
    updater.check();
    EXPECT_EQ(status(finished(updater)), "Mise à jour prête : elle sera installée à la fermeture de Tavrel.");
}

TEST_F(UpdaterTest, OneByteTooManyStopsTheDownloadAtOnce) {
    json::Object r = release();
    server.announce(r, key.private_key);
    // The extra byte comes, then the server holds the connection open: only a client
    // that stops on its own count ends before the gate opens.
    server.installer_gate.clear();
    server.set_installer(*installer_, "x", true);
    Updater updater(dir.path(), {}, channel());
    updater.check();
    const json::Object done = finished(updater);
    EXPECT_TRUE(server.installer_holding) << "the check waited for the server to end the body";
    EXPECT_EQ(updater.last_failure(), "Taille inattendue.");
    EXPECT_EQ(status(done), "La mise à jour n’a pas pu être vérifiée. Vous pouvez réessayer.");
    EXPECT_EQ(done.at("ready"), false);
    // The .part of a failed download stays, for the next download to truncate.
    EXPECT_TRUE(fs::exists(updates / "Tavrel-Setup-0.12.0.part"));
    server.installer_gate.set();
}

TEST_F(UpdaterTest, TwoQuickChecksStartOne) {
    server.announce(release("0.11.0"), key.private_key);
    server.feed_gate.clear();
    Updater updater(dir.path(), {}, channel());
    updater.check();
    updater.check();
    EXPECT_EQ(updater.snapshot().at("busy"), true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.feed_hits == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    updater.check();  // while the first is waiting for its answer
    server.feed_gate.set();
    EXPECT_EQ(status(finished(updater)), "Tavrel est à jour.");
    EXPECT_EQ(server.feed_hits, 1);
    updater.check();  // once it has ended, a new check may start
    finished(updater);
    EXPECT_EQ(server.feed_hits, 2);
}

TEST_F(UpdaterTest, ALaterDownloadOfTheSameVersionReplacesTheFile) {
    server.announce(release(), key.private_key);
    Updater updater(dir.path(), {}, channel());
    fs::create_directories(updates);
    std::ofstream(updates / "Tavrel-Setup-0.12.0.exe") << "an older download";
    updater.check();
    EXPECT_EQ(finished(updater).at("ready"), true);
    EXPECT_EQ(read(updates / "Tavrel-Setup-0.12.0.exe"), *installer_);
    // A failing check afterwards keeps the verified installer ready.
    server.set_feed("garbage");
    updater.check();
    EXPECT_EQ(finished(updater).at("ready"), true);
    EXPECT_EQ(read(updates / "Tavrel-Setup-0.12.0.exe"), *installer_);
}

TEST_F(UpdaterTest, ADataFolderThatCannotBeWrittenFails) {
    server.announce(release(), key.private_key);
    const fs::path root = dir.path() / "occupied";
    std::ofstream(root) << "a file where the data folder should be";
    Updater updater(root, {}, channel());
    updater.check();
    const json::Object done = finished(updater);
    EXPECT_EQ(status(done), "La mise à jour n’a pas pu être vérifiée. Vous pouvez réessayer.");
    EXPECT_EQ(done.at("ready"), false);
}

class ApplyOnExitTest : public UpdaterTest {
protected:
    // A verified installer waiting, as the packaged application (or not) would have it.
    std::unique_ptr<Updater> ready_updater(bool packaged) {
        server.announce(release(), key.private_key);
        auto updater = std::make_unique<Updater>(dir.path(), Updater::Notify{}, channel("/feed", packaged));
        updater->check();
        EXPECT_EQ(finished(*updater).at("ready"), true);
#ifndef _WIN32
        // Downloads are not executable here; the Windows product needs no such step.
        fs::permissions(updates / "Tavrel-Setup-0.12.0.exe", fs::perms::owner_exec, fs::perm_options::add);
#endif
        return updater;
    }
    fs::path arguments_file() const {
        return updates / "Tavrel-Setup-0.12.0.exe.args";
    }
    // The arguments the installer wrote, once it has run.
    std::string installer_arguments() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(arguments_file())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it finish writing
                return read(arguments_file());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "<not started>";
    }
};

TEST_F(ApplyOnExitTest, StartsTheVerifiedInstallerDetachedWithItsArguments) {
    auto updater = ready_updater(true);
    EXPECT_TRUE(updater->apply_on_exit());
    EXPECT_EQ(installer_arguments(), "/S\n/AUTOUPDATE\n");
}

TEST_F(ApplyOnExitTest, AnInstallerChangedOnDiskIsNotStarted) {
    auto updater = ready_updater(true);
    const fs::path installer = updates / "Tavrel-Setup-0.12.0.exe";
    const std::string original = read(installer);
    {
        std::fstream file(installer, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(original.size() / 2));
        file.put(static_cast<char>(original[original.size() / 2] ^ 0x01));  // same size, other bytes
    }
    EXPECT_FALSE(updater->apply_on_exit());
    std::ofstream(installer, std::ios::binary | std::ios::app) << "x";  // other size
    EXPECT_FALSE(updater->apply_on_exit());
    fs::remove(installer);
    EXPECT_FALSE(updater->apply_on_exit());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(arguments_file()));
}

TEST_F(ApplyOnExitTest, ADevelopmentBuildNeverStartsIt) {
    auto updater = ready_updater(false);
    EXPECT_FALSE(updater->apply_on_exit());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(arguments_file()));
}

}  // namespace
}  // namespace tavrel::updates
