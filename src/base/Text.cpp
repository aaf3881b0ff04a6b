#include "base/Text.h"

#include <utf8proc.h>

namespace tavrin {
namespace {

// Calls onClusterStart(byteOffset) at the start of every grapheme cluster; stops early when it
// returns false. Returns the offset where the walk stopped (text.size() when it ran through).
template <typename OnClusterStart>
std::size_t walkClusters(std::string_view text, OnClusterStart onClusterStart) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t offset = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    while (offset < text.size()) {
        utf8proc_int32_t codepoint = -1;
        auto length = utf8proc_iterate(
            bytes + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &codepoint);
        bool valid = length > 0;
        if (!valid)
            length = 1;  // a stray byte stands alone
        bool starts =
            previous < 0 || !valid || utf8proc_grapheme_break_stateful(previous, codepoint, &state);
        if (starts) {
            if (!onClusterStart(offset))
                return offset;
            if (!valid)
                state = 0;
        }
        previous = valid ? codepoint : -1;
        offset += static_cast<std::size_t>(length);
    }
    return offset;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    walkClusters(text, [&count](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixGraphemes(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    auto end = walkClusters(text, [&seen, limit](std::size_t) { return seen++ < limit; });
    return std::string(text.substr(0, end));
}

std::string prefixGraphemes(std::string_view text, std::size_t limit, std::size_t maxBytes) {
    std::size_t seen = 0;
    std::size_t lastFit = 0;
    auto end = walkClusters(text, [&](std::size_t offset) {
        if (offset > maxBytes)
            return false;
        lastFit = offset;
        return seen++ < limit;
    });
    // The walk stops at the start of the first cluster left out; when the cluster before it ends
    // past the byte limit, that one goes too.
    if (end > maxBytes)
        end = lastFit;
    return std::string(text.substr(0, end));
}

}  // namespace tavrin

namespace tavrin {

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        utf8proc_int32_t codepoint = 0;
        auto length = utf8proc_iterate(
            bytes + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &codepoint);
        if (length <= 0)
            return false;
        offset += static_cast<std::size_t>(length);
    }
    return true;
}

std::string lowercased(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        utf8proc_int32_t codepoint = 0;
        auto length = utf8proc_iterate(
            bytes + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &codepoint);
        if (length <= 0) {
            lower += text[offset++];
            continue;
        }
        utf8proc_uint8_t encoded[4];
        auto size = utf8proc_encode_char(utf8proc_tolower(codepoint), encoded);
        lower.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
        offset += static_cast<std::size_t>(length);
    }
    return lower;
}

std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace tavrin
