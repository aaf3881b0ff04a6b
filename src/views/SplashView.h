#pragma once

#include <optional>
#include <string>

#include "src/config/Color.h"
#include "src/platform/AssetCatalog.h"
#include "src/platform/Presenter.h"

namespace tavrin {

// The screen shown while the app starts: the launch colour and logo, in front of everything.
class SplashView {
public:
    static constexpr const char* backgroundAsset = "LaunchBackgroundColor";
    static constexpr const char* logoAsset = "LaunchLogo";
    // Without a background colour asset: the blank page colour the web content starts on.
    static constexpr Color fallbackBackground{255, 255, 255, 255};
    static constexpr double logoSide = 128;

    struct Model {
        Color background;
        // The background covers the whole window, under every safe area.
        bool backgroundFillsWindow = true;
        // The logo image, scaled to fit (its aspect kept) into a logoSide square centred in the
        // window; absent when there is no logo asset, and then nothing is drawn over the colour.
        std::optional<std::string> logo;
        double logoBoxSide = logoSide;
        // The splash swallows touches so nothing under it reacts while it shows.
        bool blocksTouches = true;
        std::string accessibilityLabel;
        friend bool operator==(const Model&, const Model&) = default;

        // Whether nothing under the splash shows through it: its background fills the window and
        // is opaque. The logo is drawn over that background, so it never uncovers anything.
        bool hidesWindow() const { return backgroundFillsWindow && background.alpha == 255; }
    };

    static Model model(const AssetCatalog& assets);

    // Where an image of the given size goes inside a square of side side (origin at the square's
    // top left): scaled up or down until it touches two sides, its aspect kept, centred. An
    // image without a positive, finite size gives an empty frame at the centre.
    static Rect fitInSquare(double imageWidth, double imageHeight, double side = logoSide);
};

}  // namespace tavrin
