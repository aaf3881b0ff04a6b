#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::gtk {

// When a switched-to tab's page reached the screen, told from the screen's pixels rather than
// from the page. The page's area is read after every frame painted since the tap, and once more
// when the page itself has drawn since it became visible: that last reading is the page, and the
// page reached the screen with the first frame after which every frame showed it. A blank area, a
// page still drawing or another tab's page does not match, and counts as a frame without the
// page. A frame clock and a reader of the screen feed it; it knows neither.
class SwitchPixels {
public:
    // What a page's area held on screen: a digest of each square block of its pixels (rows of
    // blocks, those of the last row and column cut short), and whether the pixels are all one
    // colour (nothing drawn).
    struct Area {
        static constexpr int blockSize = 8;
        int columns = 0;
        int rows = 0;
        std::vector<std::uint64_t> blocks;
        bool flat = false;
    };

    // Whether shown is the page settled: the same size, and no more than a few blocks differ, so
    // that a scroll bar fading out or a blinking caret is still the page, while a blank area,
    // another page or one still drawing is not.
    static bool showsPage(const Area& shown, const Area& settled);
    static constexpr double differingBlocksAllowed = 0.05;

    // A switch settled: when the page reached the screen, or never.
    struct Settled {
        std::string tab;
        std::optional<double> contentMs;  // from the tap to the end of the frame it came with
        int framesWithout = 0;            // frames painted after the switch without the page
    };

    // A tap on tab switched pages at tappedMs. A switch still watched is dropped.
    void switched(const std::string& tab, double tappedMs);
    // A frame showing the switch finished at nowMs with the page's area (nullopt when it could
    // not be read).
    void painted(double nowMs, std::optional<Area> area);
    // The page has drawn since it became visible, and its area now is area. Ends the watch. No
    // frame shows the page when area is unknown or flat (the page never drew), or when no frame
    // painted after the switch held it.
    std::optional<Settled> settle(std::optional<Area> area);

    bool watching() const { return watched_.has_value(); }
    // Whether the next frame is looked at: the first frames after a switch are, up to a limit
    // (a page loading or redrawing all the time paints many).
    bool wantsFrame() const { return watched_ && watched_->frames.size() < frameLimit; }
    static constexpr std::size_t frameLimit = 60;

private:
    struct Frame {
        double atMs = 0;
        std::optional<Area> area;
    };
    struct Watched {
        std::string tab;
        double tappedMs = 0;
        std::vector<Frame> frames;
    };

    std::optional<Watched> watched_;
};

}  // namespace tavrin::gtk
