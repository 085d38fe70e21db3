/*
 * Tests the engine installer against a local HTTPS release server. Each test publishes an archive
 * and its checksum list, runs install with a progress callback, then checks the reports, the files
 * under the runtime folder and how often each path was fetched. Together they pin the order
 * download, SHA-256 check, extraction and version record. They also cover reuse of a kept archive,
 * refusal of member paths or links that lead outside the engine folder, and the leftover part file
 * of an interrupted download. expected_digest is checked on its own against several checksum-list
 * layouts.
 */
#include <gtest/gtest.h>

#include <regex>

#include "ai/install_local.h"
#include "base/clock.h"
#include "engine_fixture.h"
#include "release_server.h"
#include "support/processes.h"

namespace tavrel::ai {
namespace {

using testing::read_file;

// Release paths the installer asks for. The v0.34.0 folder name is also the text written to
// engine-version.txt.
const std::string ARCHIVE(ARCHIVE_NAME);
const std::string ARCHIVE_PATH = "/v0.34.0/" + ARCHIVE;
const std::string LIST_PATH = "/v0.34.0/sha256sum.txt";

// The program file name install and the engine expect, taken from program_path so the test follows
// it on each platform.
std::string program_name() {
    return program_path("").filename().string();
}

// A program with execute bits, a library, and a bare folder entry whose name ends in a slash,
// which must not break extraction.
std::string sample_archive() {
    return testing::make_zip({{program_name(), "programme", 0755},
                              {"lib/ollama/ggml-base.dll", std::string(1000, 'g')},
                              {"lib/ollama/", ""}});
}

class Install : public ::testing::Test {
protected:
    // Runs one install into root() and returns every progress text in order; failures propagate to
    // the caller.
    std::vector<std::string> run() {
        std::vector<std::string> reports;
        install([&](const std::string& text) { reports.push_back(text); }, release.settings(root()));
        return reports;
    }
    // The failure text of one install, or a marker when it succeeded.
    std::string failure() {
        try {
            run();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no failure)";
    }
    std::filesystem::path root() const { return dir.path() / "runtime"; }
    // Paths under engine/, relative, with forward slashes and sorted so comparisons do not depend
    // on iteration order; empty when the folder is missing.
    std::vector<std::string> engine_files() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(root() / "engine")) return names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root() / "engine"))
            names.push_back(std::filesystem::relative(entry.path(), root() / "engine").generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempDir dir;
    testing::ReleaseServer release;
};

TEST_F(Install, DownloadsChecksExtractsAndRecordsTheVersion) {
    const std::string archive = sample_archive();
    release.publish(archive);
    // The release folder hands the archive over to a storage host, as the real one does.
    release.put("/storage/blob", archive);
    // The archive path itself serves an empty body and redirects to the blob, so only a followed
    // redirect yields bytes that match the digest.
    release.put(ARCHIVE_PATH, "");
    release.redirect(ARCHIVE_PATH, "/storage/blob");
    EXPECT_EQ(run(), (std::vector<std::string>{"Téléchargement du moteur officiel…", "Vérification SHA-256…",
                                               "Extraction du moteur…", "Moteur local installé."}));
    EXPECT_EQ(read_file(root() / "engine" / program_name()), "programme");
    EXPECT_EQ(read_file(root() / "engine/lib/ollama/ggml-base.dll"), std::string(1000, 'g'));
    EXPECT_EQ(read_file(root() / "engine-version.txt"), "v0.34.0");
    EXPECT_EQ(read_file(root() / ARCHIVE), archive);  // kept
    // No part file remains once a download completes.
    EXPECT_FALSE(std::filesystem::exists(root() / PARTIAL_NAME));
#ifndef _WIN32
    EXPECT_EQ(
        std::filesystem::status(root() / "engine" / program_name()).permissions() & std::filesystem::perms::owner_exec,
        std::filesystem::perms::owner_exec);
#endif
    // installed() reads TAVREL_ENGINE_DIR at each call, so it points at root() only for this
    // check.
    testing::set_env("TAVREL_ENGINE_DIR", root().string());
    EXPECT_TRUE(installed());
    testing::set_env("TAVREL_ENGINE_DIR", "");

    // Up to date: nothing fetched again.
    EXPECT_EQ(run(), (std::vector<std::string>{"Le moteur local est déjà installé."}));
    // Across both runs the list and the archive were each fetched once, so an up-to-date install
    // fetches nothing.
    EXPECT_EQ(release.count(LIST_PATH), 1);
    EXPECT_EQ(release.count("/storage/blob"), 1);
}

TEST_F(Install, AMissingProgramIsExtractedAgainFromTheKeptArchive) {
    release.publish(sample_archive());
    run();
    std::filesystem::remove(root() / "engine" / program_name());
    EXPECT_EQ(run(),
              (std::vector<std::string>{"Vérification SHA-256…", "Extraction du moteur…", "Moteur local installé."}));
    // The list is fetched again but the archive is not: the kept copy is verified and extracted
    // anew.
    EXPECT_EQ(release.count(LIST_PATH), 2);
    EXPECT_EQ(release.count(ARCHIVE_PATH), 1);
    EXPECT_EQ(read_file(root() / "engine" / program_name()), "programme");
}

TEST_F(Install, ChecksumListWithoutTheArchiveFailsBeforeDownloading) {
    release.publish(sample_archive());
    // The list names only another archive and ends with blank lines, so no line matches.
    release.put(LIST_PATH, testing::checksum_line("x", "ollama-linux-arm64.tgz") + "\n\n");
    EXPECT_EQ(failure(), "La liste des sommes SHA-256 de la distribution ne mentionne pas " + ARCHIVE + ".");
    // The digest is needed before the archive is fetched, so nothing was downloaded.
    EXPECT_EQ(release.count(ARCHIVE_PATH), 0);
    EXPECT_FALSE(std::filesystem::exists(root() / "engine-version.txt"));
}

TEST_F(Install, DigestMismatchKeepsTheArchiveForTheNextAttempt) {
    release.publish(sample_archive());
    // The served archive no longer matches the digest in the list.
    release.put(ARCHIVE_PATH, sample_archive() + "tampered");
    EXPECT_EQ(failure(), "La somme SHA-256 ne correspond pas à la distribution officielle.");
    // The bad archive is kept on disk while nothing is extracted.
    EXPECT_TRUE(std::filesystem::exists(root() / ARCHIVE));
    EXPECT_TRUE(engine_files().empty());
    EXPECT_EQ(failure(), "La somme SHA-256 ne correspond pas à la distribution officielle.");
    EXPECT_EQ(release.count(ARCHIVE_PATH), 1);  // verified again, not downloaded again
}

TEST_F(Install, HostileMemberNamesFailBeforeAnythingIsWritten) {
    // Parent steps with either separator, an absolute path, a drive-relative name and a name with
    // a colon must all be refused.
    const std::vector<std::string> names = {"../outside.txt",   "lib/../../outside.txt", "/etc/outside.txt",
                                            "..\\outside.txt",  "C:outside.txt",         "lib\\..\\..\\outside.txt",
                                            "ollama.exe:stream"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Each case starts from an empty runtime folder.
        std::filesystem::remove_all(root());
        // The hostile member comes last: the good ones before it must not be written either.
        release.publish(testing::make_zip({{program_name(), "programme"}, {"lib/a.dll", "a"}, {name, "x"}}));
        EXPECT_EQ(failure(), "Chemin invalide dans la distribution.");
        EXPECT_TRUE(engine_files().empty());
        EXPECT_FALSE(std::filesystem::exists(root() / "engine-version.txt"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside.txt"));
    }
}

#ifndef _WIN32
TEST_F(Install, ALinkInTheEngineFolderCannotLeadOutside) {
    std::filesystem::create_directories(root() / "engine");
    std::filesystem::create_directories(dir.path() / "elsewhere");
    // A symbolic link named lib in the engine folder points outside, so writing the lib/ members
    // through it must be refused.
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", root() / "engine" / "lib");
    release.publish(sample_archive());
    EXPECT_EQ(failure(), "Chemin invalide dans la distribution.");
    // The link's target stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
}
#endif

// Moves 10 s at each read, so that every piece of the download is reported.
class FastClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall() const override { return {}; }
    double monotonic() const override { return now_ += 10.0; }

private:
    // Mutable because monotonic() is const yet must advance the time at each read.
    mutable double now_ = 0;
};

TEST_F(Install, AnAbortDuringTheDownloadLeavesOnlyThePartFile) {
    // 3 MiB of filler makes the download long enough to be reported in pieces.
    std::string filler(3 * 1048576, '\0');
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string archive = testing::make_zip({{program_name(), "programme"}, {"blob.bin", filler}});
    release.publish(archive);
    // Replaces the global clock for this install; set_clock(nullptr) below clears it.
    set_clock(std::make_shared<FastClock>());
    std::vector<std::string> reports;
    struct Interrupted : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(install(
                     [&](const std::string& text) {
                         reports.push_back(text);
                         // The callback throws at the first download report, so the exception
                         // passes through install.
                         if (text.rfind("Moteur : ", 0) == 0) throw Interrupted("Installation interrompue.");
                     },
                     release.settings(root())),
                 Interrupted);
    set_clock(nullptr);
    // Only the first report and one "Moteur : " line came before the abort.
    ASSERT_EQ(reports.size(), 2u);
    // The total is the archive size in whole MiB by integer division, so an archive of 3.1 MiB
    // shows 3 Mo.
    EXPECT_TRUE(std::regex_match(reports[1],
                                 std::regex(R"(Moteur : \d+ / )" + std::to_string(archive.size() / 1048576) + " Mo")))
        << reports[1];
    EXPECT_TRUE(std::filesystem::exists(root() / PARTIAL_NAME));
    // The interruption leaves the part file but no finished archive and nothing extracted.
    EXPECT_FALSE(std::filesystem::exists(root() / ARCHIVE));
    EXPECT_TRUE(engine_files().empty());

    // The next attempt starts the download anew over the leftover.
    EXPECT_EQ(run().back(), "Moteur local installé.");
    EXPECT_FALSE(std::filesystem::exists(root() / PARTIAL_NAME));
}

// Wine's Schannel does not check a chain against the system store (only against a
// given CA file), so the refusal is a Linux check.
#ifndef _WIN32
TEST_F(Install, AnUntrustedReleaseHostFails) {
    release.publish(sample_archive());
    InstallSettings settings = release.settings(root());
    settings.ca_file.clear();  // the system's authorities do not know the test one
    // The TLS failure surfaces as EngineError, and no version is recorded.
    EXPECT_THROW(install([](const std::string&) {}, settings), EngineError);
    EXPECT_FALSE(std::filesystem::exists(root() / "engine-version.txt"));
}
#endif

TEST(InstallSettings, TheOfficialReleaseFolder) {
    // Pins the release folder and its version tag.
    EXPECT_EQ(default_install_settings().release_url, "https://github.com/ollama/ollama/releases/download/v0.34.0");
}

TEST(ExpectedDigest, FindsTheArchiveLineInAChecksumList) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    struct Case {
        std::string list, expected;
    };
    // A name may carry ./, a folder path, * or ** before it, after spaces or a tab, and lines may
    // end in CRLF or follow blank lines. The first matching line wins (c before a). A longer name
    // such as .zip.sig or .zipx never matches, and an empty list gives an empty digest.
    const std::vector<Case> cases = {
        {a + "  ./ollama-darwin.tgz\n" + b + "  ./ollama-windows-amd64.zip\n", b},
        {a + " *ollama-windows-amd64.zip", a},
        {"\n\n" + c + "  dist/v0.34.0/ollama-windows-amd64.zip\r\n" + a + "  ollama-windows-amd64.zip\n", c},
        {a + "  ./ollama-windows-amd64.zip.sig\n" + b + "\t**ollama-windows-amd64.zip\n", b},
        {a + "  ./ollama-windows-amd64.zipx\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expected_digest(c.list, "ollama-windows-amd64.zip"), c.expected) << c.list;
}

}  // namespace
}  // namespace tavrel::ai
