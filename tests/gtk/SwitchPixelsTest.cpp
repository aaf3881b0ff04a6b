// When a switched-to page reached the screen, decided from readings of its area: the frames
// painted after the switch against the reading once the page has drawn.
#include <gtest/gtest.h>

#include "ports/gtk/app/SwitchPixels.h"

namespace tavrin::gtk {
namespace {

using Area = SwitchPixels::Area;

// A 10 x 10 blocks area whose blocks are all seed, except the first `changed` ones.
Area area(std::uint64_t seed, int changed = 0) {
    Area result{10, 10, std::vector<std::uint64_t>(100, seed), false};
    // The changed blocks get values from seed + 1000 up, which match none of the small seeds used
    // here: area(7, 5) starts with 1007 to 1011, and its other 95 blocks are 7.
    for (int i = 0; i < changed; ++i)
        result.blocks[static_cast<std::size_t>(i)] = seed + 1000 + static_cast<std::uint64_t>(i);
    return result;
}

// An area marked flat, the mark of a reading with no page in it.
Area blank() {
    Area result = area(0);
    result.flat = true;
    return result;
}

TEST(SwitchPixelsTest, ThePageArrivesWithTheFirstFrameAfterWhichItStays) {
    const Area page = area(7);
    const Area otherPage = area(9);
    struct Case {
        const char* what;
        std::vector<std::optional<Area>> frames;  // painted at 10, 20, 30... ms after the tap
        std::optional<double> contentMs;
        int framesWithout;
    };
    // The time is that of the first frame from which every later one shows the page; framesWithout
    // counts the frames that do not, wherever they come. With the page at 10, a blank at 20 and
    // the page at 30, the result is 30 ms and 1 frame.
    const std::vector<Case> cases = {
        {"the first frame shows it", {page, page}, 10, 0},
        {"a scroll bar fading out is still the page", {area(7, 5), page}, 10, 0},
        {"a blank frame comes first", {blank(), page}, 20, 1},
        {"the other tab's page, then a page still drawing", {otherPage, area(7, 50), page}, 30, 2},
        {"it flickers away after it first came", {page, blank(), page}, 30, 1},
        {"an unreadable frame does not show it", {std::nullopt, page}, 20, 1},
        {"no frame ever shows it", {blank(), otherPage}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SwitchPixels pixels;
        // The clock starts at 1000, so a result of 10 ms proves that times are counted from the
        // switch.
        pixels.switched("Two/two", 1000);
        double at = 1000;
        for (const auto& frame : c.frames)
            pixels.painted(at += 10, frame);
        const auto settled = pixels.settle(page);
        ASSERT_TRUE(settled) << c.what;
        EXPECT_EQ(settled->tab, "Two/two") << c.what;
        EXPECT_EQ(settled->contentMs, c.contentMs) << c.what;
        EXPECT_EQ(settled->framesWithout, c.framesWithout) << c.what;
        EXPECT_FALSE(pixels.watching()) << c.what;
    }
}

TEST(SwitchPixelsTest, APageThatNeverDrewIsNeverOnScreen) {
    // The frame and the settled reading agree in both cases, yet agreement alone does not make a
    // page.
    for (const std::optional<Area>& settledArea :
         {std::optional<Area>(blank()), std::optional<Area>()}) {
        SwitchPixels pixels;
        pixels.switched("One/", 0);
        pixels.painted(5, settledArea);
        const auto settled = pixels.settle(settledArea);
        ASSERT_TRUE(settled);
        EXPECT_FALSE(settled->contentMs) << "a blank or unreadable area is no page";
        EXPECT_EQ(settled->framesWithout, 1);
    }
}

TEST(SwitchPixelsTest, OnlyTheLastSwitchIsWatchedAndOnlyItsFirstFramesAreKept) {
    SwitchPixels pixels;
    EXPECT_FALSE(pixels.settle(area(1))) << "nothing was switched";

    pixels.switched("One/", 0);
    pixels.painted(10, area(1));
    pixels.switched("Two/two", 100);  // the first switch is dropped, its frames with it
    // Fills the watch with blank frames up to its limit.
    for (std::size_t i = 0; i < SwitchPixels::frameLimit; ++i)
        pixels.painted(200 + static_cast<double>(i), blank());
    EXPECT_FALSE(pixels.wantsFrame());
    // Were this frame kept, it would match the settled reading and give 900 ms.
    pixels.painted(1000, area(2));  // past the limit: not looked at
    const auto settled = pixels.settle(area(2));
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->tab, "Two/two");
    EXPECT_FALSE(settled->contentMs);
    EXPECT_EQ(settled->framesWithout, static_cast<int>(SwitchPixels::frameLimit));
}

TEST(SwitchPixelsTest, AnAreaOfAnotherSizeIsNotThePage) {
    // 20 x 5 is also 100 blocks with equal values, so the shape alone makes the difference.
    Area wider = area(7);
    wider.columns = 20;
    wider.rows = 5;
    EXPECT_FALSE(SwitchPixels::showsPage(wider, area(7)));
    EXPECT_TRUE(SwitchPixels::showsPage(area(7, 5), area(7)));
    EXPECT_FALSE(SwitchPixels::showsPage(area(7, 6), area(7))) << "over 5 % of the blocks differ";
}

}  // namespace
}  // namespace tavrin::gtk
