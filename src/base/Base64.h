#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Standard base64 (RFC 4648, section 4) with padding, as stored files carry bytes.
std::string encodeBase64(std::string_view bytes);
// Text decodes when its length is a multiple of four and it holds only the alphabet's letters,
// with padding at the end alone; anything else (whitespace among it) is nullopt.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace tavrin
