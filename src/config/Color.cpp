/*
 * Turns colour text of loose form into a Color. The text is trimmed at both ends, its leading
 * hexadecimal digits are read into one integer, and the number of characters left after trimming,
 * not the number of digits read, picks how that integer is split into components. Bad digits
 * therefore do not change the layout: "12ZZ34" has six characters but reads as 0x12, giving red 0,
 * green 0, blue 18.
 */
#include "src/config/Color.h"

#include <utf8proc.h>

#include "src/base/Text.h"

namespace tavrin {
namespace {

// Letters, marks and digits of any script stay; everything else goes from both ends.
bool isAlphanumeric(utf8proc_int32_t codepoint) {
    switch (utf8proc_category(codepoint)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// Only the ends are cut: "#ab-c!" gives "ab-c". While first equals text.size(), nothing worth
// keeping has been found, and the result is empty.
std::string_view trimNonAlphanumeric(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto codePoint = codePointAt(text, offset);  // a stray byte is no letter
        if (codePoint.value >= 0 && isAlphanumeric(codePoint.value)) {
            if (first == text.size())
                first = offset;
            last = offset + codePoint.length;
        }
        offset += codePoint.length;
    }
    return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An optional "0x" prefix, then the longest run of hexadecimal digits; 0 when there is none.
std::uint64_t scanHex(std::string_view text) {
    // The prefix goes only when a digit follows it; otherwise the scan reads the leading 0, stops
    // at the x and gives 0.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        hexDigit(text[2]) >= 0) {
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = hexDigit(c);
        if (digit < 0)
            break;
        // Only three, six or eight characters are ever used; saturate instead of wrapping.
        value =
            value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<unsigned>(digit);
    }
    return value;
}

std::uint8_t byteAt(std::uint64_t value, int shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFF);
}

}  // namespace

Color Color::hex(std::string_view text) {
    auto trimmed = trimNonAlphanumeric(text);
    auto value = scanHex(trimmed);
    switch (graphemeCount(trimmed)) {
        case 8:
            // Opacity sits in the top byte: "#80FF0000" gives alpha 128, red 255, green 0, blue 0.
            return {byteAt(value, 16), byteAt(value, 8), byteAt(value, 0), byteAt(value, 24)};
        case 6:
            return {byteAt(value, 16), byteAt(value, 8), byteAt(value, 0), 255};
        case 3:
            // Multiplying by 17 doubles a digit, as 0xA * 17 is 0xAA: "#0AF" gives 0, 170, 255.
            return {static_cast<std::uint8_t>(((value >> 8) & 0xF) * 17),
                    static_cast<std::uint8_t>(((value >> 4) & 0xF) * 17),
                    static_cast<std::uint8_t>((value & 0xF) * 17), 255};
        default:
            return {0x0F, 0x9B, 0x9B, 255};
    }
}

}  // namespace tavrin
