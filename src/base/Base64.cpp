/*
 * Converts bytes to padded base64 text and back, three bytes to four letters. Both directions
 * gather a group in one 32-bit integer and shift its parts out from the top. Decoding uses a
 * compile-time table built from the encoder's own alphabet, so the two agree.
 */
#include "src/base/Base64.h"

#include <array>
#include <cstdint>

namespace tavrin {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each letter, or -1.
constexpr std::array<std::int8_t, 256> letterValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    auto byte = [&](std::size_t i) {
        // Without the unsigned step, a byte of 0x80 or more would sign-extend where char is signed
        // and overwrite its neighbours in the group.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += alphabet[(group >> shift) & 0x3F];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        // Missing bytes count as zero bits: "Ma" gives 0x4D6100, whose letters 19, 22 and 4 make
        // "TWE=".
        const std::uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += left == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // The length check leaves at least four characters here, so size() - 2 cannot wrap.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    // At most two trailing '=' are left out; one anywhere else maps to -1 and fails the decode.
    const std::size_t letters = text.size() - padding;
    for (std::size_t i = 0; i < letters; ++i) {
        const auto value = letterValues[static_cast<unsigned char>(text[i])];
        if (value < 0)
            return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            bytes += static_cast<char>(group >> 16);
            bytes += static_cast<char>(group >> 8 & 0xFF);
            bytes += static_cast<char>(group & 0xFF);
            group = 0;
        }
    }
    // The last group's letters carry 12 bits for one byte, or 18 for two.
    if (padding == 2) {
        bytes += static_cast<char>(group >> 4 & 0xFF);
    } else if (padding == 1) {
        // For "TWE=" the group is 79236: shifted by 10 it gives 77 (M), by 2 and masked 97 (a).
        bytes += static_cast<char>(group >> 10 & 0xFF);
        bytes += static_cast<char>(group >> 2 & 0xFF);
    }
    return bytes;
}

}  // namespace tavrin
