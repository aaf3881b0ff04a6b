#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace tavrin::backend {

// The server's TLS settings: TLS 1.3, and TLS 1.2 with forward-secret key exchange (ECDHE) and
// authenticated encryption (AES-GCM, ChaCha20-Poly1305) only. Throws Failure naming what is wrong
// with the certificate or the key: unreadable file, no PEM certificate or key in it, a
// certificate outside its validity period, a key that belongs to another certificate.
boost::asio::ssl::context serverTlsContext(const std::string& certFile, const std::string& keyFile);

}  // namespace tavrin::backend
