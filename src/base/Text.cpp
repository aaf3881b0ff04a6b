#include "src/base/Text.h"

#include <unicode/ucasemap.h>
#include <utf8proc.h>

#include <memory>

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

// Full case mapping of valid UTF-8 with the root locale's rules (no language-specific
// tailoring); the text unchanged if the mapping fails.
std::string fullLowercase(std::string_view valid) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status) || valid.size() > INT32_MAX / 3)
        return std::string(valid);
    // Lowercasing grows UTF-8 by at most a factor of three (U+0130 takes 2 bytes to 3).
    std::string lower(valid.size() * 3, '\0');
    const auto length =
        ucasemap_utf8ToLower(map.get(), lower.data(), static_cast<int32_t>(lower.size()),
                             valid.data(), static_cast<int32_t>(valid.size()), &status);
    if (U_FAILURE(status))
        return std::string(valid);
    lower.resize(static_cast<std::size_t>(length));
    return lower;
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
    // Valid runs go through the full case mapping (one code point may become several); a byte
    // that is not UTF-8 is copied as it is.
    std::size_t runStart = 0;
    auto flushRun = [&](std::size_t end) {
        if (end > runStart)
            lower += fullLowercase(text.substr(runStart, end - runStart));
    };
    for (std::size_t offset = 0; offset < text.size();) {
        const auto codePoint = codePointAt(text, offset);
        if (codePoint.value < 0) {
            flushRun(offset);
            lower += text[offset];
            runStart = offset + codePoint.length;
        }
        offset += codePoint.length;
    }
    flushRun(text.size());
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

std::string oneLine(std::string_view text) {
    std::string line;
    for (char character : text) {
        auto c = static_cast<unsigned char>(character);
        if (c < 0x20 || c == 0x7F) {
            static constexpr char hex[] = "0123456789abcdef";
            line += "\\x";
            line += hex[c >> 4];
            line += hex[c & 0xF];
        } else {
            line += static_cast<char>(c);
        }
    }
    return line;
}

}  // namespace tavrin
