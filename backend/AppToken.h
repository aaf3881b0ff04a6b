#pragma once

#include <string>
#include <string_view>

namespace tavrin::backend {

// App tokens are stored and looked up only as their SHA-256 digest (hex). A copy of the database
// does not give the tokens away, and the token a request presents is never compared with a stored
// one: the digest lookup takes time that depends on the digest, which says nothing about how many
// leading characters of a guess were right, so the comparison is constant-time in the token.
std::string tokenDigest(std::string_view token);

// How an app is shown to people: the first 12 hex digits of its digest, "sha256:1a2b3c4d5e6f".
// `printf %s TOKEN | sha256sum` finds it; the token itself is never shown.
std::string tokenFingerprint(std::string_view digest);

}  // namespace tavrin::backend
