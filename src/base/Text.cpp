#include "base/Text.h"

#include <utf8proc.h>

namespace tavrin {
namespace {

// Calls onClusterStart(byteOffset) at the start of every grapheme cluster; stops early when it
// returns false. Returns the offset where the walk stopped (text.size() when it ran through).
template <typename OnClusterStart>
std::size_t walkClusters(std::string_view text, OnClusterStart onClusterStart) {
    std::size_t offset = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    while (offset < text.size()) {
        const auto codePoint = codePointAt(text, offset);
        const bool valid = codePoint.value >= 0;
        bool starts = previous < 0 || !valid ||
                      utf8proc_grapheme_break_stateful(previous, codePoint.value, &state);
        if (starts) {
            if (!onClusterStart(offset))
                return offset;
            if (!valid)
                state = 0;
        }
        previous = codePoint.value;
        offset += codePoint.length;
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

CodePoint codePointAt(std::string_view text, std::size_t offset) {
    utf8proc_int32_t value = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + offset,
                                   static_cast<utf8proc_ssize_t>(text.size() - offset), &value);
    if (length <= 0)
        return {-1, 1};
    return {value, static_cast<std::size_t>(length)};
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const auto codePoint = codePointAt(text, offset);
        if (codePoint.value < 0)
            return false;
        offset += codePoint.length;
    }
    return true;
}

std::string lowercased(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const auto codePoint = codePointAt(text, offset);
        if (codePoint.value < 0) {
            lower += text[offset];
        } else {
            utf8proc_uint8_t encoded[4];
            auto size = utf8proc_encode_char(utf8proc_tolower(codePoint.value), encoded);
            lower.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
        }
        offset += codePoint.length;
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
