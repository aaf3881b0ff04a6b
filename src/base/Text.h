#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

// Every "first N characters" of the system counts user-perceived characters (extended grapheme
// clusters). Bytes that are not valid UTF-8 each count as one character and are kept as they are.
std::size_t graphemeCount(std::string_view text);

// The first `limit` grapheme clusters of text.
std::string prefixGraphemes(std::string_view text, std::size_t limit);
// The same, further cut at a cluster boundary to at most maxBytes bytes.
std::string prefixGraphemes(std::string_view text, std::size_t limit, std::size_t maxBytes);

}  // namespace tavrin

namespace tavrin {

bool isValidUtf8(std::string_view text);

// One code point of UTF-8 text. A byte that does not start a valid sequence stands alone, with
// value -1 and length 1, so walks over any text always make progress.
struct CodePoint {
    std::int32_t value;
    std::size_t length;
};
CodePoint codePointAt(std::string_view text, std::size_t offset);

// Full Unicode lowercasing; bytes that are not UTF-8 are kept.
std::string lowercased(std::string_view text);

// ASCII letters lowercased, every other byte kept: for schemes, hosts and protocols.
std::string asciiLowercased(std::string_view text);

// The text on one line: control characters (line breaks among them) written as \xNN, so that a
// message quoting outside input stays one line.
std::string oneLine(std::string_view text);

}  // namespace tavrin
