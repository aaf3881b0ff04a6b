// Feeds arbitrary text to the colour parser. It never fails; symbols around the colour do not
// change it, and a plain "#RRGGBB" reads as its digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/config/Color.h"

namespace {

int digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto color = tavrin::Color::hex(text);
    if (!(tavrin::Color::hex(" #" + std::string(text) + "; ") == color))
        std::abort();

    if (text.size() == 7 && text[0] == '#') {
        int value[6];
        for (std::size_t i = 0; i < 6; ++i) {
            value[i] = digit(text[i + 1]);
            if (value[i] < 0)
                return 0;
        }
        const tavrin::Color expected{static_cast<std::uint8_t>(value[0] * 16 + value[1]),
                                     static_cast<std::uint8_t>(value[2] * 16 + value[3]),
                                     static_cast<std::uint8_t>(value[4] * 16 + value[5]), 255};
        if (!(color == expected))
            std::abort();
    }
    return 0;
}
