/*
 * Checks how an orientation setting becomes a mask and when that mask is also requested from the
 * window scene. apply() stores the mask in each case here, while the request depends on the
 * platform version and on there being a scene.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/sim/SimWindowScenes.h"
#include "src/app/AppOrientation.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

TEST(AppOrientation, TheSettingChoosesTheMaskExactly) {
    struct Case {
        const char* setting;
        unsigned mask;
    };
    // Matching is exact: a capital letter or a leading space gives 2, the same as an empty
    // setting.
    for (auto [setting, mask] :
         {Case{"landscape", 24u}, Case{"auto", 30u}, Case{"portrait", 2u}, Case{"", 2u},
          Case{"Landscape", 2u}, Case{" auto", 2u}, Case{"AUTO", 2u}}) {
        AppOrientation orientation;
        SimWindowScenes scenes;
        orientation.apply(setting, scenes);
        EXPECT_EQ(orientation.mask(), mask) << setting;
        EXPECT_THAT(scenes.requests(), testing::ElementsAre(mask)) << setting;
    }
}

TEST(AppOrientation, StartsPortraitAndAsksTheSceneOnlyWhereItCanTurn) {
    // One object passes through all three scenes, so its mask goes 2, 24, 30, 24, while each scene
    // records its own requests.
    AppOrientation orientation;
    EXPECT_EQ(orientation.mask(), 2u);
    SimWindowScenes older;
    older.setPlatformMajorVersion(15);
    orientation.apply("landscape", older);
    EXPECT_EQ(orientation.mask(), 24u);
    EXPECT_TRUE(older.requests().empty());
    SimWindowScenes noScene;
    noScene.setHasWindowScene(false);
    orientation.apply("auto", noScene);
    EXPECT_EQ(orientation.mask(), 30u);
    EXPECT_TRUE(noScene.requests().empty());
    SimWindowScenes current;
    orientation.apply("landscape", current);
    orientation.apply("landscape", current);  // stored and asked again, even unchanged
    EXPECT_THAT(current.requests(), testing::ElementsAre(24u, 24u));
}

}  // namespace
}  // namespace tavrin
