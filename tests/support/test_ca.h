/*
 * Builds, with OpenSSL, a self-signed certificate authority and a server certificate it signs,
 * then writes both certificates and the server key as PEM files. make_test_certificates makes an
 * RSA key for each and calls new_certificate first for the authority, then for the server, because
 * the server certificate is signed with the authority's key. Its issuer name and key identifier
 * come from the authority certificate. unique_ptr owns each key and certificate, so a throw at any
 * step frees what was already made. Both certificates are valid from one hour before creation to
 * seven days after.
 */
#pragma once

// A certificate authority made by the test, and a server certificate it signs for
// "localhost" and 127.0.0.1, written as PEM files into a folder: what HTTPS test
// servers on loopback present, and what the client under test is told to trust.
// Link the test with tavrel_dep_crypto.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace tavrel::testing {

// Paths are plain strings, joined from the folder given to make_test_certificates.
struct TestCertificates {
    std::string ca_file;    // the authority's certificate (what the client trusts)
    std::string cert_file;  // the server's certificate
    std::string key_file;   // the server's private key
};

namespace detail {

// Returns a new 2048-bit RSA key that the caller owns and must free with EVP_PKEY_free; a null
// result becomes a runtime_error.
inline EVP_PKEY* new_key() {
    // RSA: every TLS stack takes it, Schannel under Wine included.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("cannot generate a test key");
    return key;
}

// Giving issuer and subject to the context lets "hash" and "keyid" values be computed from the
// certificates, and nodb means the values cannot refer to configuration sections. X509_add_ext
// stores a copy, so the extension made here is freed at once.
inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("cannot make a test certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

inline X509* new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
                             bool authority) {
    X509* cert = X509_new();
    // Version numbers count from zero, so 2 makes an X.509 v3 certificate, which extensions
    // require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // The start is set an hour back, so a verifier whose clock runs slightly behind still accepts
    // the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // Without an issuer the certificate names itself as issuer, is its own extension issuer, and
    // is signed with its own key below.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (authority) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The server certificate's authority key identifier, with "keyid", is copied from this
        // extension, so the authority must be made with authority set to true.
        add_extension(cert, signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add_extension(cert, signer, NID_authority_key_identifier, "keyid");
    }
    if (!X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()))
        throw std::runtime_error("cannot sign a test certificate");
    return cert;
}

// The callback writes to an open file and reports success. The file is closed before any throw, so
// the handle does not leak, though a failed write can leave a partial file behind.
template <typename Write>
void write_pem(const std::filesystem::path& path, Write write) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    const bool ok = write(f);
    std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace detail

// The folder must already exist, since fopen creates no folders. Serials 1 and 2 keep the two
// certificates distinct.
inline TestCertificates make_test_certificates(const std::filesystem::path& folder) {
    using namespace detail;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ca_key(new_key(), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> ca(
        new_certificate(ca_key.get(), "Tavrel Test CA", nullptr, nullptr, 1, true), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(new_key(), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        new_certificate(key.get(), "localhost", ca.get(), ca_key.get(), 2, false), X509_free);
    TestCertificates files{(folder / "ca.pem").string(), (folder / "server.pem").string(),
                           (folder / "server-key.pem").string()};
    write_pem(files.ca_file, [&](std::FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
    write_pem(files.cert_file, [&](std::FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    write_pem(files.key_file, [&](std::FILE* f) {
        // Null cipher and passphrase write the key unencrypted, so a test server can load it
        // without a password.
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return files;
}

}  // namespace tavrel::testing
