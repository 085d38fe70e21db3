/*
 * Carries out the two check modes. run_self_test runs its checks in a fixed order and writes its
 * marker only after all of them return, so any throw leaves no marker. run_engine_test wraps a
 * workspace controller and an assistant client in one try block and turns the outcome into either
 * a success file or an error file. Both write through write_whole, which goes through a sibling
 * .tmp path. program_folder finds the running executable by a different route on Windows and
 * elsewhere, and ui_folder is derived from it.
 */
#include "app/self_tests.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "accounts/data_protection.h"
#include "accounts/replace_file.h"
#include "ai/assistant.h"
#include "base/text.h"
#include "updates/signature.h"
#include "workspace/controller.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tavrel::app {

namespace fs = std::filesystem;

namespace {

// RFC 8032's first test key, and its signature of "Tavrel" made apart from this code
// with `openssl pkeyutl -sign -rawin`.
constexpr const char* KNOWN_KEY = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* KNOWN_SIGNATURE =
    "a863e7752650935d48da88b2f3af53e6830b215d04643057ce307cb9f7fc30b8dd0f663c0ed037c471ac78b8a58e22453350baa9d364b2"
    "75a4de72b6b9b63b0a";

// u8string yields char8_t units, so the bytes are copied one by one into a plain std::string so
// they can be joined to the French error text.
std::string path_text(const fs::path& path) {
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// The temporary name is the target's full name plus ".tmp", for example self-test.ok.tmp. Both
// paths go to write_and_replace, which replaces the target.
void write_whole(const fs::path& target, std::string_view bytes) {
    fs::path temporary = target;
    temporary += ".tmp";
    accounts::write_and_replace(temporary, target, bytes);
}

// The first call protects "test" and the second, with true, is expected to give the same text
// back. Any system_error from either call becomes a runtime_error with a French sentence.
void check_protection() {
    std::string back;
    try {
        back = accounts::protect(accounts::protect("test", false), true);
    } catch (const std::system_error& e) {
        throw std::runtime_error("La protection de connexion Windows ne répond pas : " + std::string(e.what()));
    }
    // The round trip can succeed and still return different bytes, so the result is compared with
    // the input as well.
    if (back != "test") throw std::runtime_error("La protection de connexion Windows rend des données altérées.");
}

// The hex constants are fixed, so a failed decode is reported as a logic_error rather than a
// machine problem. The expected lengths are 32 bytes for the key and 64 for the signature.
void check_verifier() {
    std::string key;
    std::string signature;
    if (!updates::from_hex(KNOWN_KEY, 32, key) || !updates::from_hex(KNOWN_SIGNATURE, 64, signature))
        throw std::logic_error("known Ed25519 vector is not hexadecimal");
    // The verifier must accept the signed text and refuse the same text with one letter's case
    // changed. A verifier that accepts everything fails the second half.
    if (!updates::verify(key, "Tavrel", signature) || updates::verify(key, "tavrel", signature))
        throw std::runtime_error("Le vérificateur des mises à jour signées ne fonctionne pas.");
}

}  // namespace

fs::path program_folder() {
#ifdef _WIN32
    // 32768 wide characters is the buffer size. GetModuleFileNameW returns the full size when the
    // path was cut short, so length >= size is treated as failure along with 0.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) throw std::runtime_error("Emplacement du programme introuvable.");
    return fs::path(std::wstring(buffer.data(), length)).parent_path();
#else
    std::error_code ec;
    // /proc/self/exe is a symbolic link to the running executable. The error_code overload turns a
    // failed read into the French error instead of a filesystem_error.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("Emplacement du programme introuvable.");
    return self.parent_path();
#endif
}

fs::path ui_folder() {
    return program_folder() / "tavrel" / "ui";
}

void run_self_test(const fs::path& root, const fs::path& ui) {
    // The store, the accounts and the approval notification are linked into the
    // program, so they cannot be missing at run time; what can fail on a user's
    // machine is the protection service, the verifier and the delivered page.
    check_protection();
    // Each check throws on failure, so later checks run only when earlier ones passed.
    check_verifier();
    std::error_code ec;
    // The error_code overload makes an unreadable folder count as a missing page rather than
    // throwing a filesystem_error.
    if (!fs::is_regular_file(ui / "index.html", ec))
        throw std::runtime_error("Interface introuvable : " + path_text(ui / "index.html"));
    write_whole(root / "self-test.ok", SELF_TEST_TEXT);
}

bool run_engine_test(const fs::path& root, workspace::Options options) {
    // The caller's folder and hardware flag are overwritten. Every other option, such as
    // transport, is kept.
    options.data_dir = root;
    options.hardware = false;
    // The controller is built outside the try block, so a failure to construct it escapes to the
    // caller and writes no marker.
    workspace::Controller controller(std::move(options));
    bool passed = false;
    try {
        controller.start_engine();
        // When start_engine returns without the engine being ready, the engine status text becomes
        // the exception message and so ends up in engine-test.error.
        if (!controller.ready) throw std::runtime_error(controller.engine_status.get());
        json::Object domain;
        domain["name"] = "Général";
        json::Array messages;
        json::Object question;
        question["role"] = "user";
        question["text"] = ENGINE_QUESTION;
        messages.push_back(std::move(question));
        // The controller's own transport is used when its options carry one, otherwise the
        // client's default transport.
        ai::AssistantClient client(controller.preferences_copy(), controller.options().transport
                                                                      ? controller.options().transport
                                                                      : ai::AssistantClient::default_transport());
        // The streaming callback ignores each piece, and only the final text is checked.
        const std::string answer = client.stream(domain, messages, [](const std::string&) {}).text;
        // The answer itself is thrown, so a wrong or overlong reply is saved in the error file.
        // For example, "Cela fait 4." passes, while "quatre" fails because it has no digit '4'.
        if (answer.find('4') == std::string::npos || text::length(answer) >= ENGINE_ANSWER_LIMIT)
            throw std::runtime_error(answer);
        write_whole(root / "engine-test.ok", answer);
        passed = true;
    } catch (const std::exception& e) {
        // The error marker is written through the same .tmp path. If that write throws too, the
        // exception is swallowed so that close still runs.
        try {
            write_whole(root / "engine-test.error", std::string("Échec du test du moteur local\n") + e.what() + "\n");
        } catch (...) {
            // Nowhere left to report: the missing engine-test.ok tells the story.
        }
    }
    // close runs after either outcome, because both the success path and the caught failure reach
    // it.
    controller.close();
    return passed;
}

}  // namespace tavrel::app
