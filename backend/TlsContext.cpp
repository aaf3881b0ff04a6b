/*
 * Builds a server TLS context from a PEM certificate chain and a private key, and reports a bad
 * file as a Failure with a readable reason. serverTlsContext first has checkCertificate and
 * checkKey open and parse the files on their own; only then does it create the context, restrict
 * protocol and ciphers, and load the same files into it. FILE handles and parsed OpenSSL objects
 * sit in unique_ptr, so a throw releases them. OpenSSL's per-thread error queue is emptied after
 * parsing and on loading failures, because leftover entries could be taken for errors of a later
 * TLS call.
 */
#include "backend/TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "backend/Options.h"

namespace tavrin::backend {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openPem(const std::string& path, const char* what) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw Failure{std::string("cannot read the ") + what + " " + path + ": " +
                      std::strerror(errno)};
    return file;
}

// Reads and checks the certificate before the context takes it, to say what is wrong with it.
void checkCertificate(const std::string& path) {
    auto file = openPem(path, "certificate");
    // Parses only the first certificate in the file, which in a chain file is the server's own;
    // the dates of the intermediates after it are not looked at.
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
    ERR_clear_error();
    if (!certificate)
        throw Failure{"the certificate file " + path + " holds no PEM certificate"};
    // X509_cmp_current_time gives a negative number for a past time, a positive one for a future
    // time and 0 for a time it cannot read, so <= 0 here and >= 0 below both refuse a malformed
    // date.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) <= 0)
        throw Failure{"the certificate " + path + " has expired"};
    if (X509_cmp_current_time(X509_get0_notBefore(certificate.get())) >= 0)
        throw Failure{"the certificate " + path + " is not valid yet"};
}

void checkKey(const std::string& path) {
    auto file = openPem(path, "key");
    // No passphrase callback: an encrypted key cannot be used by a server that starts unattended.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PrivateKey(
            file.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr),
        EVP_PKEY_free);
    ERR_clear_error();
    if (!key)
        throw Failure{"the key file " + path + " holds no unencrypted PEM private key"};
}

}  // namespace

boost::asio::ssl::context serverTlsContext(const std::string& certFile,
                                           const std::string& keyFile) {
    checkCertificate(certFile);
    checkKey(keyFile);
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    SSL_CTX* native = context.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    // With server preference on, the order of the cipher list below decides the TLS 1.2 suite, not
    // the client's order.
    SSL_CTX_set_options(
        native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // TLS 1.2 suites; TLS 1.3 has only AEAD suites with ephemeral key exchange anyway.
    SSL_CTX_set_cipher_list(native,
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                            "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                            "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
    if (SSL_CTX_use_certificate_chain_file(native, certFile.c_str()) != 1) {
        ERR_clear_error();
        throw Failure{"cannot use the certificate " + certFile};
    }
    // The certificate has to be loaded first, since the key is compared with it. checkKey has
    // already found a readable key in this file, which is why a failure here is reported as a
    // mismatch.
    if (SSL_CTX_use_PrivateKey_file(native, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(native) != 1) {
        ERR_clear_error();
        throw Failure{"the key " + keyFile + " does not belong to the certificate " + certFile};
    }
    return context;
}

}  // namespace tavrin::backend
