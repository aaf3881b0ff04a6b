/*
 * Produces a throwaway certificate authority and a server certificate signed by it, and writes
 * them as PEM files for TLS tests. create() makes both keys, then the authority, then the server
 * certificate that depends on it, and writes files only once all of these exist. Each failure is
 * recorded as a test failure with OpenSSL's reason, and the paths are returned regardless, so a
 * caller may hold paths to files that were not written.
 */
#include "tests/support/TestCertificate.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tavrin::test {
namespace {

// Turns an OpenSSL free function into a stateless deleter, so each handle is released on every
// return path.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;

// Reports the oldest queued error and empties the queue, so a later failure does not show a stale
// reason.
std::string openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Key makeKey() {
    std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    // Stays null until EVP_PKEY_generate fills it; the returned Key then owns it. The curve must
    // be set after keygen_init and before generating.
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_group_name(context.get(), "P-256") != 1 ||
        EVP_PKEY_generate(context.get(), &key) != 1) {
        ADD_FAILURE() << "cannot make a key: " << openSslError();
        return nullptr;
    }
    return Key(key);
}

bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    // Values such as "hash" and "keyid:always" are computed from these two certificates, so their
    // keys must be set before extensions are added.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr)
        return false;
    // X509_add_ext stores a copy, at the end because of -1, so the original is freed here whether
    // or not it was added.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for subjectKey named commonName, signed by issuerKey; self-signed when issuer is
// null.
Certificate makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer,
                            EVP_PKEY* issuerKey,
                            const std::vector<std::pair<int, std::string>>& extensions) {
    Certificate certificate(X509_new());
    // Each later step runs only if ok still holds, so one check at the end covers them all and the
    // first error is the one reported.
    bool ok = certificate && X509_set_version(certificate.get(), X509_VERSION_3) == 1;
    // A random serial: two runs must not produce certificates a cache could confuse.
    std::unique_ptr<BIGNUM, Deleter<BN_free>> serial(BN_new());
    // At most 63 bits, so the serial fits in eight bytes as a positive number.
    ok = ok && serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr;
    // Valid from an hour ago, which tolerates slightly differing clocks, until 7 * 24 * 3600 =
    // 604800 seconds from now, one week.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600) != nullptr;
    ok = ok && X509_set_pubkey(certificate.get(), subjectKey) == 1;
    X509_NAME* name = ok ? X509_get_subject_name(certificate.get()) : nullptr;
    ok = ok && X509_NAME_add_entry_by_txt(
                   name, "CN", MBSTRING_UTF8,
                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1;
    // A self-signed certificate is its own signer, so its subject name must be filled in before it
    // is copied as the issuer name below.
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    ok = ok && X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) == 1;
    for (const auto& [nid, value] : extensions) {
        ok = ok && addExtension(certificate.get(), signer, nid, value);
    }
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's size, hence the comparison with 0.
    ok = ok && X509_sign(certificate.get(), issuerKey, EVP_sha256()) > 0;
    if (!ok) {
        ADD_FAILURE() << "cannot make the certificate " << commonName << ": " << openSslError();
        return nullptr;
    }
    return certificate;
}

// The callback writes one object and returns whether that worked. The file is closed when bio goes
// out of scope.
template <typename Write>
void writePem(const std::filesystem::path& file, Write write) {
    std::unique_ptr<BIO, Deleter<BIO_free_all>> bio(BIO_new_file(file.c_str(), "w"));
    if (!bio || !write(bio.get()))
        ADD_FAILURE() << "cannot write " << file << ": " << openSslError();
}

}  // namespace

TestCertificate TestCertificate::create(const std::filesystem::path& directory,
                                        const std::vector<std::string>& dnsNames) {
    TestCertificate files{directory / "ca.pem", directory / "cert.pem", directory / "key.pem"};

    auto caKey = makeKey();
    auto serverKey = makeKey();
    if (!caKey || !serverKey)
        return files;
    // The null issuer makes this one self-signed. CA:TRUE and keyCertSign let verifiers accept it
    // as the signer of the server certificate, and its key identifier is what that certificate's
    // "keyid:always" refers to.
    auto ca = makeCertificate(caKey.get(), "Tavrin Test CA", nullptr, caKey.get(),
                              {{NID_basic_constraints, "critical,CA:TRUE"},
                               {NID_key_usage, "critical,keyCertSign,cRLSign"},
                               {NID_subject_key_identifier, "hash"}});
    if (!ca)
        return files;

    std::string altNames;
    for (const auto& dnsName : dnsNames)
        altNames += "DNS:" + dnsName + ",";
    altNames += "IP:127.0.0.1";
    auto server = makeCertificate(
        serverKey.get(), dnsNames.empty() ? "127.0.0.1" : dnsNames.front(), ca.get(), caKey.get(),
        {{NID_basic_constraints, "critical,CA:FALSE"},
         {NID_key_usage, "critical,digitalSignature"},
         {NID_ext_key_usage, "serverAuth"},
         {NID_subject_alt_name, altNames},
         {NID_subject_key_identifier, "hash"},
         {NID_authority_key_identifier, "keyid:always"}});
    if (!server)
        return files;

    // Only the authority's certificate is written. Its private key is freed on return, so nothing
    // more can be signed with it.
    writePem(files.caFile, [&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()) == 1; });
    writePem(files.certFile, [&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()) == 1; });
    // The null cipher and passphrase leave the key unencrypted, so a server can load it without a
    // prompt.
    writePem(files.keyFile, [&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr) == 1;
    });
    return files;
}

}  // namespace tavrin::test
