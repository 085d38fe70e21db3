/*
 * Builds and checks signed update announcements. signed_text is the one definition of the signed
 * bytes and is used by both sign_release and verified_manifest, so signer and reader serialise a
 * release identically. verified_manifest checks the envelope shape, then the signature over
 * signed_text, and only then the release fields. sign_release checks the fields first, so it signs
 * only what the reader would accept.
 */
#include "updates/manifest.h"

#include "base/crypto.h"
#include "base/refusal.h"
#include "updates/release_settings.h"
#include "updates/signature.h"
#include "updates/version.h"

namespace tavrel::updates {
namespace {

constexpr const char* INVALID_FILE = "Fichier de mise à jour invalide.";

// Returns a view into `release`, valid only while that object lives. A missing or non-string
// member raises Refusal with `reason`.
std::string_view text_member(const json::Object& release, std::string_view key, const char* reason) {
    const json::Value* v = release.if_contains(key);
    if (v == nullptr || !v->is_string()) throw Refusal(reason);
    return v->get_string();
}

}  // namespace

std::string signed_text(const json::Object& release) {
    return json::write(release, json::COMPACT_SORTED);
}

void check_release(const json::Object& release) {
    // version and https are called for their checks; their results are not kept.
    version(text_member(release, "version", "Version invalide."));
    https(std::string(text_member(release, "url", "Adresse de mise à jour invalide.")));
    const std::string_view sha256 = text_member(release, "sha256", INVALID_FILE);
    // Exactly 64 lower-case hexadecimal characters; an upper-case digest is refused, not
    // normalised.
    if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        throw Refusal(INVALID_FILE);
    // A JSON integer only: true, 10.0 or 1e3 are not sizes.
    const json::Value* size = release.if_contains("size");
    const auto bytes = size ? json::as_integer(*size) : std::nullopt;
    // Example: a size of 1 or 524288000 passes, while 0, a negative number or 524288001 is
    // refused.
    if (!bytes || *bytes <= 0 || *bytes > MAX_INSTALLER_BYTES) throw Refusal(INVALID_FILE);
}

json::Object verified_manifest(const json::Value& envelope, std::string_view public_key_hex) {
    const json::Object* outer = envelope.if_object();
    const json::Value* release_value = outer ? outer->if_contains("release") : nullptr;
    const json::Object* release = release_value ? release_value->if_object() : nullptr;
    if (release == nullptr) throw Refusal("Annonce de mise à jour incomplète.");
    const std::string text = signed_text(*release);

    const json::Value* signature_value = outer->if_contains("signature");
    if (signature_value == nullptr || !signature_value->is_string())
        throw Refusal("Annonce de mise à jour incomplète.");
    std::string public_key;
    // The key must decode to exactly 32 bytes, which means exactly 64 hexadecimal characters.
    if (!from_hex(public_key_hex, 32, public_key)) throw Refusal("Clé publique de mise à jour invalide.");
    const auto signature = crypto::base64_decode(signature_value->get_string());
    // The signature is verified before check_release, so the fields of an unsigned or badly signed
    // release are never examined.
    if (!signature || !verify(public_key, text, *signature)) throw Refusal("Signature de l’annonce invalide.");

    check_release(*release);
    return *release;
}

json::Object verified_manifest(const json::Value& envelope) {
    return verified_manifest(envelope, PUBLIC_KEY);
}

json::Object sign_release(const json::Object& release, std::string_view private_key) {
    check_release(release);
    const std::string signature = sign(private_key, signed_text(release));
    return json::Object{{"release", release}, {"signature", crypto::base64_encode(signature)}};
}

}  // namespace tavrel::updates
