/*
 * Turns an app token into the SHA-256 hex digest that stands for it, and shortens that digest for
 * display.
 */
#include "backend/AppToken.h"

#include <openssl/sha.h>

namespace tavrin::backend {

std::string tokenDigest(std::string_view token) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        // High four bits first: byte 0x1A becomes "1a".
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

std::string tokenFingerprint(std::string_view digest) {
    // Expects a digest: a raw token passed here would have its first 12 characters shown.
    return "sha256:" + std::string(digest.substr(0, 12));
}

}  // namespace tavrin::backend
