// The named colours and images of a bundle directory.
#include <gtest/gtest.h>

#include "ports/gtk/app/DirectoryAssetCatalog.h"
#include "tests/support/TempDir.h"

namespace tavrin::gtk {

using namespace tavrin::gtk;

namespace {

// Lays out a temporary directory as a bundle and looks things up in it: colours by key in
// assets/colors.json, images by file name without the extension. A failed lookup gives an empty
// result, whatever the cause.
TEST(DirectoryAssetCatalogTest, FindsColoursAndImagesByName) {
    test::TempDir bundle;
    // Six digits are red, green and blue with full alpha. With eight digits alpha comes first, so
    // #80FF0000 is red at alpha 0x80.
    bundle.write("assets/colors.json",
                 R"({"LaunchBackgroundColor": "#102030", "Tint": "#80FF0000",)"
                 R"( "Bad": "blue", "Short": "#123", "Number": 7})");
    bundle.write("assets/LaunchLogo.png", "png");
    bundle.write("assets/Other.jpg", "jpg");
    bundle.write("assets/Other.svg", "svg");
    DirectoryAssetCatalog catalog(bundle.path());

    EXPECT_EQ(catalog.color("LaunchBackgroundColor"), (Color{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(catalog.color("Tint"), (Color{255, 0, 0, 0x80}));
    for (const char* name : {"Bad", "Short", "Number", "Missing"})
        EXPECT_FALSE(catalog.color(name)) << name;

    EXPECT_EQ(catalog.imagePath("LaunchLogo"), (bundle / "assets/LaunchLogo.png").string());
    // Both a jpg and an svg exist under this name, and the svg wins.
    EXPECT_EQ(catalog.imagePath("Other"), (bundle / "assets/Other.svg").string());
    // The last name would reach an existing file if it were simply joined to the assets path, so
    // names must not act as paths.
    for (const char* name : {"Missing", "", "..", "../assets/Other"})
        EXPECT_FALSE(catalog.imagePath(name)) << name;
}

TEST(DirectoryAssetCatalogTest, ACorruptOrMissingColourFileGivesNoColours) {
    test::TempDir corrupt;
    corrupt.write("assets/colors.json", "{nope");
    EXPECT_FALSE(DirectoryAssetCatalog(corrupt.path()).color("LaunchBackgroundColor"));
    test::TempDir empty;
    EXPECT_FALSE(DirectoryAssetCatalog(empty.path()).color("LaunchBackgroundColor"));
    EXPECT_FALSE(DirectoryAssetCatalog(empty.path()).imagePath("LaunchLogo"));
}

}  // namespace
}  // namespace tavrin::gtk
