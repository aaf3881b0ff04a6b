#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin {

// An sRGB colour with 8-bit components; the screens take each component as a fraction of 255.
struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    // Parses "#RRGGBB", "#AARRGGBB" (opacity first) or "#RGB"; never fails: other lengths give
    // the fallback #0F9B9B, and text without hexadecimal digits reads as 0.
    static Color hex(std::string_view text);

    double redComponent() const { return red / 255.0; }
    double greenComponent() const { return green / 255.0; }
    double blueComponent() const { return blue / 255.0; }
    double alphaComponent() const { return alpha / 255.0; }

    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace tavrin
