#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// Every "first N characters" of the system counts user-perceived characters (extended grapheme
// clusters). Bytes that are not valid UTF-8 each count as one character and are kept as they are.
std::size_t graphemeCount(std::string_view text);

// The first `limit` grapheme clusters of text.
std::string prefixGraphemes(std::string_view text, std::size_t limit);

}  // namespace tavrin

namespace tavrin {

bool isValidUtf8(std::string_view text);

}  // namespace tavrin
