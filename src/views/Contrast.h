#pragma once

#include "src/config/Color.h"

namespace tavrin {

// Readable colours for what the screens draw over the configured colours. Contrast is measured as
// the Web Content Accessibility Guidelines do: (L1 + 0.05) / (L2 + 0.05) of the relative
// luminances, from 1 (same luminance) to 21 (black on white).
struct Contrast {
    // What normal text needs; large or bold text and symbols need less.
    static constexpr double text = 4.5;
    static constexpr double largeText = 3.0;

    static constexpr Color black{0, 0, 0, 255};
    static constexpr Color white{255, 255, 255, 255};

    // The relative luminance of an opaque colour (its alpha is ignored), 0 to 1.
    static double luminance(Color color);
    // The contrast of a over b, each first laid over the other's opaque form where translucent.
    static double ratio(Color a, Color b);
    // top laid over bottom (source-over); the result is as opaque as the two together.
    static Color over(Color top, Color bottom);

    // Black or white, whichever stands out more on background.
    static Color textOn(Color background);
    // preferred when it reaches minimum on background; otherwise black or white, whichever stands
    // out more.
    static Color readable(Color preferred, Color background, double minimum = text);
    // color at opacity, made more opaque where needed until it reaches minimum on background.
    static Color faded(Color color, double opacity, Color background, double minimum = text);
};

}  // namespace tavrin
