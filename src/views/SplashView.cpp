/*
 * Builds the launch screen's model from the asset catalog and computes where its logo goes.
 */
#include "src/views/SplashView.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

SplashView::Model SplashView::model(const AssetCatalog& assets) {
    Model model;
    model.background = assets.color(backgroundAsset).value_or(fallbackBackground);
    model.logo = assets.imagePath(logoAsset);
    model.accessibilityLabel = "Opening app";
    return model;
}

Rect SplashView::fitInSquare(double imageWidth, double imageHeight, double side) {
    // Rejects NaN and infinity as well, which would otherwise spread into the frame.
    const auto usable = [](double value) { return std::isfinite(value) && value > 0; };
    if (!usable(side))
        return {};
    if (!usable(imageWidth) || !usable(imageHeight))
        return {side / 2, side / 2, 0, 0};
    // The smaller ratio keeps both sides inside: 200 by 100 in 128 gives 0.64, so the frame is 128
    // by 64 at (0, 32).
    const double scale = std::min(side / imageWidth, side / imageHeight);
    // The long side takes the square's side exactly, without rounding error.
    const double width = imageWidth >= imageHeight ? side : imageWidth * scale;
    const double height = imageHeight >= imageWidth ? side : imageHeight * scale;
    return {(side - width) / 2, (side - height) / 2, width, height};
}

}  // namespace tavrin
