#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "backend/Storage.h"

namespace tavrin::backend {

// Besides the app's own limits in user-perceived characters (protocol::identityLimit,
// maximumTags, tagLimit): a user-perceived character may take any number of bytes, so what is
// stored is also bounded in bytes, at most 4 bytes a character, so that every value fits the
// databases' indexes.
inline constexpr std::size_t bytesPerCharacter = 4;
// The push endpoint address and the platform name, in bytes.
inline constexpr std::size_t deviceTokenBytes = 1024;
inline constexpr std::size_t platformBytes = 32;

// Why a request body was refused, for the 400 answer.
struct Invalid {
    std::string reason;
};

// A "push/register" body: "device_token" and "platform" (non-empty strings), optionally
// "user_id", "user_email", "user_name" (strings) and "user_tags" (array of strings) within the
// app's limits. Null stands for a key not sent; other keys are ignored. Refused: a key that
// appears twice in one object, and U+0000 in any string (no database keeps it the same way).
std::variant<Device, Invalid> parseRegistration(std::string_view body);

// A "push/identity" body: {"device_token": "...", "clear": true}. Gives the device token.
std::variant<std::string, Invalid> parseIdentityClear(std::string_view body);

// Why the app could not use this configuration document (the app's own decoder and its rule
// that the site address is a valid https address), or nothing when it could.
std::optional<std::string> configProblem(std::string_view document);

}  // namespace tavrin::backend
