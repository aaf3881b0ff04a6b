/*
 * Picks text colours that stay readable on a given background. The choices rest on ratio, which
 * lays the foreground over the opaque background before comparing luminances; textOn, readable and
 * faded then decide by that number. The functions keep no state, so calls need no order.
 */
#include "src/views/Contrast.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// Undoes the sRGB transfer curve, since the luminance weights apply to linear light; near black
// the curve is a straight line.
double linear(std::uint8_t component) {
    const double value = component / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

Color opaque(Color color) {
    color.alpha = 255;
    return color;
}

}  // namespace

double Contrast::luminance(Color color) {
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double Contrast::ratio(Color a, Color b) {
    // A translucent background shows whatever is under it; judged on its own opaque form, and the
    // foreground as it lands on that.
    const Color background = opaque(b);
    const Color foreground = over(a, background);
    const double first = luminance(foreground) + 0.05;
    const double second = luminance(background) + 0.05;
    return std::max(first, second) / std::min(first, second);
}

Color Contrast::over(Color top, Color bottom) {
    const double topAlpha = top.alpha / 255.0;
    const double bottomAlpha = bottom.alpha / 255.0;
    const double alpha = topAlpha + bottomAlpha * (1 - topAlpha);
    // Two fully transparent colours would otherwise divide by zero in mix.
    if (alpha <= 0)
        return Color{0, 0, 0, 0};
    auto mix = [&](std::uint8_t upper, std::uint8_t lower) {
        return channel((upper * topAlpha + lower * bottomAlpha * (1 - topAlpha)) / alpha);
    };
    return Color{mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue),
                 channel(alpha * 255)};
}

// The two ratios multiply to 21, so the better one is at least about 4.58 and meets text on any
// background; a tie goes to black.
Color Contrast::textOn(Color background) {
    return ratio(black, background) >= ratio(white, background) ? black : white;
}

Color Contrast::readable(Color preferred, Color background, double minimum) {
    return ratio(preferred, background) >= minimum ? preferred : textOn(background);
}

Color Contrast::faded(Color color, double opacity, Color background, double minimum) {
    const int wanted = std::clamp(static_cast<int>(std::lround(opacity * color.alpha)), 0, 255);
    // An opaque colour at 0.6 starts at alpha 153 and is tried at 158, 163 and so on up to 253; if
    // none reaches minimum, color returns with its own alpha.
    for (int alpha = wanted; alpha < 255; alpha += 5) {
        Color candidate = color;
        candidate.alpha = static_cast<std::uint8_t>(alpha);
        if (ratio(candidate, background) >= minimum)
            return candidate;
    }
    return color;
}

}  // namespace tavrin
