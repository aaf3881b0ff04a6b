#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::test {

// A throwaway PKI made at test time: a CA (EC P-256) and a server certificate it signed, valid
// for the given DNS names and for 127.0.0.1, written as PEM files. Trust comes only from ca.pem,
// so a client that does not add it must refuse the server.
struct TestCertificate {
    std::filesystem::path caFile;    // ca.pem: the CA certificate
    std::filesystem::path certFile;  // cert.pem: the server certificate
    std::filesystem::path keyFile;   // key.pem: the server's private key, unencrypted

    // Writes ca.pem, cert.pem and key.pem into directory (which must exist). Failures are
    // reported as test failures.
    static TestCertificate create(const std::filesystem::path& directory,
                                  const std::vector<std::string>& dnsNames = {"localhost"});
};

}  // namespace tavrin::test
