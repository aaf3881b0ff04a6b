#include <gtest/gtest.h>

#include "src/views/Contrast.h"

namespace tavrin {
namespace {

TEST(Contrast, RatiosFollowRelativeLuminance) {
    struct Case {
        Color a;
        Color b;
        double ratio;
    };
    for (const auto& [a, b, expected] : {
             Case{Contrast::black, Contrast::white, 21},
             Case{Contrast::white, Contrast::black, 21},
             Case{Color::hex("#777777"), Contrast::white, 4.48},
             Case{Color::hex("#0F9B9B"), Contrast::white, 3.4},
             Case{Color::hex("#808080"), Color::hex("#808080"), 1},
             // Black at 60% on white lands as #666666.
             Case{{0, 0, 0, 153}, Contrast::white, 5.74},
         }) {
        EXPECT_NEAR(Contrast::ratio(a, b), expected, 0.01);
    }
}

TEST(Contrast, ConfiguredColoursStayWhereReadableAndGiveWayWhereNot) {
    const auto navy = Color::hex("#112233");
    const auto yellow = Color::hex("#FFEB3B");
    // Text on a background: the better of black and white.
    EXPECT_EQ(Contrast::textOn(Contrast::white), Contrast::black);
    EXPECT_EQ(Contrast::textOn(navy), Contrast::white);
    EXPECT_EQ(Contrast::textOn(yellow), Contrast::black);
    // A preferred colour stays while it is readable.
    EXPECT_EQ(Contrast::readable(navy, Contrast::white), navy);
    EXPECT_EQ(Contrast::readable(Contrast::white, navy), Contrast::white);
    EXPECT_EQ(Contrast::readable(Contrast::white, yellow), Contrast::black);
    EXPECT_EQ(Contrast::readable(yellow, Contrast::white, Contrast::largeText), Contrast::black);
    // A faded colour keeps its opacity where that is readable, and gains what it needs otherwise.
    EXPECT_EQ(Contrast::faded(Contrast::black, 0.6, Contrast::white).alpha, 153);
    const auto onGrey = Contrast::faded(Contrast::black, 0.6, Color::hex("#8E8E93"));
    EXPECT_GT(onGrey.alpha, 153);
    EXPECT_GE(Contrast::ratio(onGrey, Color::hex("#8E8E93")), Contrast::text);
}

}  // namespace
}  // namespace tavrin
