/*
 * Checks the splash in two halves: the model built from an asset catalog, and the arithmetic that
 * fits a logo into a square. The model tests fill an in-memory catalog, ask for the model and
 * compare its plain values, so no window is drawn. The fit tests run one parameterised body over a
 * table of image sizes, then check the default square separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "ports/memory/MemoryAssetCatalog.h"
#include "src/views/SplashView.h"

namespace tavrin {

using namespace tavrin::memory;

namespace {

TEST(SplashViewModel, DrawsTheLaunchAssetsAndBlocksTouches) {
    MemoryAssetCatalog assets;
    assets.setColor("LaunchBackgroundColor", {0x12, 0x34, 0x56, 255});
    assets.setImagePath("LaunchLogo", "Assets/LaunchLogo.png");
    assets.setColor("LaunchLogo", {1, 2, 3, 255});  // names are looked up per kind

    const auto model = SplashView::model(assets);
    EXPECT_EQ(model.background, (Color{0x12, 0x34, 0x56, 255}));
    EXPECT_TRUE(model.backgroundFillsWindow);
    EXPECT_EQ(model.logo, "Assets/LaunchLogo.png");
    EXPECT_DOUBLE_EQ(model.logoBoxSide, 128);
    EXPECT_TRUE(model.blocksTouches);
    EXPECT_EQ(model.accessibilityLabel, "Opening app");
}

// A launch colour with any transparency lets what is under the splash show through it.
TEST(SplashViewModel, HidesTheWindowOnlyWithAnOpaqueBackgroundThatFillsIt) {
    struct Case {
        std::uint8_t alpha;
        bool fills;
        bool hides;
    };
    for (const auto& [alpha, fills, hides] :
         {Case{255, true, true}, Case{254, true, false}, Case{0, true, false},
          Case{255, false, false}}) {
        MemoryAssetCatalog assets;
        assets.setColor("LaunchBackgroundColor", {0x12, 0x34, 0x56, alpha});
        auto model = SplashView::model(assets);
        // Overrides the value the model came with, so that hidesWindow() is tested on both
        // conditions: alpha 254 fails even when the background fills, and alpha 255 fails when it
        // does not.
        model.backgroundFillsWindow = fills;
        EXPECT_EQ(model.hidesWindow(), hides) << "alpha " << int(alpha) << ", fills " << fills;
    }
    EXPECT_TRUE(SplashView::model(MemoryAssetCatalog{}).hidesWindow()) << "the white fallback";
}

TEST(SplashViewModel, MissingAssetsGiveAWhiteScreenWithoutLogo) {
    MemoryAssetCatalog assets;
    // An image stored under the colour's name must not count as the colour, so the white fallback
    // still applies.
    assets.setImagePath("LaunchBackgroundColor", "not-a-colour.png");
    const auto model = SplashView::model(assets);
    EXPECT_EQ(model.background, (Color{255, 255, 255, 255}));
    EXPECT_EQ(model.logo, std::nullopt);
    EXPECT_TRUE(model.blocksTouches);
    EXPECT_EQ(model.accessibilityLabel, "Opening app");
}

struct FitCase {
    const char* name;
    double width;
    double height;
    double side;
    Rect frame;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of FitCase;
// without it a failure would print the struct's raw bytes.
void PrintTo(const FitCase& tested, std::ostream* out) {
    *out << tested.name;
}

class SplashViewFit : public testing::TestWithParam<FitCase> {};

TEST_P(SplashViewFit, LetterboxesInsideTheSquare) {
    const auto& c = GetParam();
    const auto frame = SplashView::fitInSquare(c.width, c.height, c.side);
    // Compares within a few units in the last place, since offsets such as 63.36 come out of
    // floating-point arithmetic.
    EXPECT_DOUBLE_EQ(frame.x, c.frame.x);
    EXPECT_DOUBLE_EQ(frame.y, c.frame.y);
    EXPECT_DOUBLE_EQ(frame.width, c.frame.width);
    EXPECT_DOUBLE_EQ(frame.height, c.frame.height);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The longer edge takes the whole side and the rest is split evenly: 256 by 128 in 128 scales by
// 0.5 to 128 by 64, leaving (128 - 64) / 2 = 32 above. Sizes that are zero, negative or not finite
// give an empty frame at the square's centre. Case names become test names, so they must be unique
// and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Images, SplashViewFit,
    testing::Values(FitCase{"SquareFills", 512, 512, 128, {0, 0, 128, 128}},
                    FitCase{"SmallSquareIsScaledUp", 20, 20, 128, {0, 0, 128, 128}},
                    FitCase{"WideIsCentredVertically", 256, 128, 128, {0, 32, 128, 64}},
                    FitCase{"TallIsCentredHorizontally", 100, 400, 128, {48, 0, 32, 128}},
                    FitCase{"SmallWideIsScaledUp", 32, 8, 128, {0, 48, 128, 32}},
                    FitCase{"VeryWideStaysWhole", 1000, 10, 128, {0, 63.36, 128, 1.28}},
                    FitCase{"OtherSquareSide", 50, 100, 200, {50, 0, 100, 200}},
                    FitCase{"ZeroWidth", 0, 10, 128, {64, 64, 0, 0}},
                    FitCase{"NegativeHeight", 10, -4, 128, {64, 64, 0, 0}},
                    FitCase{"NotANumber", nan, 10, 128, {64, 64, 0, 0}},
                    FitCase{"Infinite", inf, 10, 128, {64, 64, 0, 0}},
                    FitCase{"NoSquare", 10, 10, 0, {0, 0, 0, 0}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// With the side left out, 300 by 150 is fitted to 128, the same value as the model's logoBoxSide.
TEST(SplashViewFitDefault, UsesTheLogoSquare) {
    EXPECT_EQ(SplashView::fitInSquare(300, 150), (Rect{0, 32, 128, 64}));
}

}  // namespace
}  // namespace tavrin
