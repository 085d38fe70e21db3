// One sign-in costs one scrypt derivation (N = 16384, r = 8, p = 1, 64 bytes): ours
// side by side with Python's hashlib.scrypt on the same parameters, in the same run.
// And the update download: read over HTTPS from a loopback server, hashed, written.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "accounts/accounts.h"
#include "accounts/password.h"
#include "base/crypto.h"
#include "base/ids.h"
#include "support/test_ca.h"
#include "updates/manifest.h"
#include "updates/signature.h"
#include "updates/updater.h"

namespace tavrel::updates::testing {
// The download benchmark calls this with the generated authority file before any HTTPS request,
// and once more after the server has stopped.
void trust_test_authority(const std::string& ca_file);  // the tests' seam, as in tests/updates
}

namespace {

using namespace tavrel;
namespace fs = std::filesystem;

// Accented letters make the password non-ASCII. The Python side encodes it with .encode(), so both
// derivations hash the same bytes only if this literal is stored as UTF-8.
const std::string PASSWORD = "Crème brûlée à Noël, déjà été";
// Python turns this text into 16 bytes with bytes.fromhex. The digest comparison in the Python
// benchmark passes only if derive reads the salt the same way.
const std::string SALT = "00112233445566778899aabbccddeeff";

// Each instance owns a new folder, named with a uuid4, under the system temporary directory. It is
// created on construction and removed with all its contents on destruction.
struct TempFolder {
    // The default member initializer runs before the constructor body, so the path is set before
    // create_directories uses it.
    fs::path path = fs::temp_directory_path() / ("tavrel-bench-" + uuid4());
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_ScryptTavrel(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(accounts::derive(PASSWORD, SALT));
}
// MinTime(3.0) keeps the loop running for at least three seconds of measured time before the mean
// is reported.
BENCHMARK(BM_ScryptTavrel)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Python times its own derivations (interpreter start-up left out) and reports the
// mean per derivation, which becomes this benchmark's manual iteration time.
void BM_ScryptPythonHashlib(benchmark::State& state) {
    // Each interpreter start runs twenty derivations, which spreads the timer's resolution and
    // loop overhead. The printed figure is their total divided by 20.
    constexpr int PER_RUN = 20;
    const std::string command =
        "python3 -c \"import hashlib, time\n"
        "p = '" +
        PASSWORD + "'.encode(); s = bytes.fromhex('" + SALT +
        "')\n"
        "t = time.perf_counter()\n"
        "for _ in range(" +
        std::to_string(PER_RUN) +
        "): d = hashlib.scrypt(p, salt=s, n=16384, r=8, p=1, dklen=64)\n"
        "print((time.perf_counter() - t) / " +
        std::to_string(PER_RUN) + ", d.hex())\"";
    // This is computed once, outside the loop. Python's output is accepted only when its d.hex()
    // text equals this string exactly, so derive must give the same 128 lowercase hex characters
    // that Python prints for a 64-byte key.
    const std::string expected = accounts::derive(PASSWORD, SALT);
    for (auto _ : state) {
        std::FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("python3 cannot be started");
            return;
        }
        char line[512] = {};
        // Only the first output line is read. Python prints the mean seconds and the digest on
        // that one line, separated by a space.
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        pclose(pipe);
        double seconds = 0;
        // The %199s below leaves one byte for the terminator. A 64-byte key written in hex takes
        // 128 characters.
        char digest[200] = {};
        // Any of these aborts the benchmark instead of recording a time: no line at all, a line
        // that does not parse as a number followed by a word, or a digest different from ours.
        if (!got || std::sscanf(line, "%lf %199s", &seconds, digest) != 2 || expected != digest) {
            state.SkipWithError("python3 gave no timing or another digest");
            return;
        }
        // With UseManualTime, the reported figure is Python's own mean per derivation, not the
        // wall time of popen and interpreter start-up.
        state.SetIterationTime(seconds);
    }
}
// Five interpreter runs of 20 derivations each.
BENCHMARK(BM_ScryptPythonHashlib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A whole sign-in: the throttling table, the row read and the derivation.
void BM_SignIn(benchmark::State& state) {
    TempFolder folder;
    // The account is registered once, outside the timed loop, so each iteration times only login
    // against a row that already exists.
    accounts::Accounts accounts(folder.path);
    accounts.register_account({{"email", "marie@exemple.fr"},
                               {"name", "Marie"},
                               {"company", "Dupont SA"},
                               {"domain", "Négoce"},
                               {"password", PASSWORD}});
    const json::Object credentials{{"email", "marie@exemple.fr"}, {"password", PASSWORD}};
    for (auto _ : state) benchmark::DoNotOptimize(accounts.login(credentials));
}
BENCHMARK(BM_SignIn)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The update download from an HTTPS server on loopback: every byte read, counted,
// hashed and written, then the file moved into place.
void BM_UpdateDownload(benchmark::State& state) {
    // range(0) is in MiB. The argument 256 gives 256 << 20 = 268,435,456 bytes.
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    TempFolder folder;
    const auto certificates = tavrel::testing::make_test_certificates(folder.path);
    updates::testing::trust_test_authority(certificates.ca_file);
    std::string installer(size, '\0');
    // Fills the installer with a byte pattern taken from a multiplicative hash of the index, so
    // the content is not one repeated value. The sha256 and size put in the feed are computed from
    // this buffer.
    for (std::size_t i = 0; i < size; ++i) installer[i] = static_cast<char>((i * 2654435761u) >> 13);

    httplib::SSLServer server(certificates.cert_file.c_str(), certificates.key_file.c_str());
    std::string feed;
    server.Get("/feed",
               [&](const httplib::Request&, httplib::Response& r) { r.set_content(feed, "application/json"); });
    server.Get("/installer", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(installer.size(), "application/octet-stream",
                               [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   // Each call writes at most 1 MiB, starting at offset. The
                                   // library calls the provider again at the next offset until
                                   // installer.size() bytes have been sent.
                                   return sink.write(installer.data() + offset, std::min<std::size_t>(length, 1 << 20));
                               });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so it runs on its own thread. The loop below waits for is_running
    // before any request is made.
    std::thread listening([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base = "https://localhost:" + std::to_string(port);
    const updates::KeyPair key = updates::generate_key_pair();
    // The release fields are signed with the new private key. Their sha256 and size describe
    // exactly the bytes the installer route streams.
    feed = json::write(updates::sign_release({{"version", "0.12.0"},
                                              {"url", base + "/installer"},
                                              {"sha256", crypto::sha256_hex(installer)},
                                              {"size", static_cast<std::int64_t>(size)}},
                                             key.private_key));
    // The channel carries the matching public key as hex and names 0.11.0 as the installed
    // version, which is below the feed's 0.12.0.
    const updates::Channel channel{
        base + "/feed", crypto::hex(crypto::Bytes(key.public_key.begin(), key.public_key.end())), "0.11.0", false};

    for (auto _ : state) {
        // A new Updater over the same folder is built for each iteration. After check, the loop
        // polls snapshot every millisecond until busy turns false, then requires ready.
        updates::Updater updater(folder.path, {}, channel);
        updater.check();
        while (updater.snapshot().at("busy").as_bool()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!updater.snapshot().at("ready").as_bool()) {
            state.SkipWithError(("download failed: " + updater.last_failure()).c_str());
            break;
        }
    }
    // size is counted for every iteration, so with UseRealTime the throughput column reads bytes
    // per second of wall time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    // Stopping the server makes listen_after_bind return, which lets the listening thread be
    // joined.
    server.stop();
    listening.join();
    updates::testing::trust_test_authority("");
}
BENCHMARK(BM_UpdateDownload)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace
