/*
 * Runs NativePresentation's controller, share and open against a SimPresenter and reads back what
 * the presenter recorded. A test first arranges scenes or a single window, then makes the call,
 * then checks the recorded share sheets, in-app browsers or external opens. The three calls are
 * linked: controller picks the topmost view controller, and share and open present from that one,
 * so the tests compare the recorded "from" with the controller expected on top. Without such a
 * controller, share records nothing, while open still hands an https address to the system.
 */
#include <gtest/gtest.h>

#include "ports/sim/SimPresenter.h"
#include "src/shell/NativePresentation.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using State = SceneActivationState;

// A text that does not parse is reported with EXPECT and replaced by a default Url, so the calling
// test runs on. ASSERT is not possible here, since googletest allows it only in functions
// returning void.
Url url(const char* text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Url());
}

// Windows are written as {key flag, root controller}, so {true, a} is a key window whose root is
// a. The scene takes over the vector by move.
Scene scene(State state, std::vector<Window> windows, bool isWindowScene = true) {
    return Scene{isWindowScene, state, std::move(windows)};
}

// The choice is made in two steps without going back: first the first foregroundActive window
// scene, then the first key window in it. With active scenes {{false, a}} and {{true, b}} the
// result is therefore null and not b, because the second scene is no longer considered. In the
// same way a key window with a null root ends the search, even if another key window follows it.
TEST(NativePresentationController, TakesTheKeyWindowOfTheFirstActiveWindowScene) {
    auto a = std::make_shared<SimViewController>();
    auto b = std::make_shared<SimViewController>();
    auto c = std::make_shared<SimViewController>();
    struct Case {
        const char* name;
        std::vector<Scene> scenes;
        std::shared_ptr<ViewController> expected;
    };
    const std::vector<Case> cases = {
        {"no scenes", {}, nullptr},
        {"one active scene", {scene(State::foregroundActive, {{true, a}})}, a},
        {"inactive and background scenes are passed over",
         {scene(State::foregroundInactive, {{true, a}}), scene(State::background, {{true, b}}),
          scene(State::unattached, {{true, b}}), scene(State::foregroundActive, {{true, c}})},
         c},
        {"no active scene",
         {scene(State::foregroundInactive, {{true, a}}), scene(State::background, {{true, b}})},
         nullptr},
        {"an active scene that is not a window scene is passed over",
         {scene(State::foregroundActive, {{true, a}}, false),
          scene(State::foregroundActive, {{true, b}})},
         b},
        {"the first active scene counts even without a key window",
         {scene(State::foregroundActive, {{false, a}}),
          scene(State::foregroundActive, {{true, b}})},
         nullptr},
        {"the first key window",
         {scene(State::foregroundActive, {{false, a}, {true, b}, {true, c}})},
         b},
        {"the first key window counts even without a root",
         {scene(State::foregroundActive, {{true, nullptr}, {true, b}})},
         nullptr},
        {"an active scene without windows", {scene(State::foregroundActive, {})}, nullptr},
    };
    for (const auto& [name, scenes, expected] : cases) {
        SimPresenter presenter;
        presenter.setScenes(scenes);
        // This compares shared pointers, so the very same controller object must come back, and a
        // null result matches the cases that expect nullptr.
        EXPECT_EQ(NativePresentation::controller(presenter), expected) << name;
    }
}

// Starting at the window's root, the lookup goes on to the presented controller until one presents
// nothing: root, then dialog, then sheet. Dismissing the sheet shortens the chain by one, so the
// answer falls back to the dialog, which shows that the chain is read anew on the next call.
TEST(NativePresentationController, FollowsPresentationsToTheTop) {
    SimPresenter presenter;
    auto root = presenter.useSingleWindow();
    auto dialog = std::make_shared<SimViewController>();
    auto sheet = std::make_shared<SimViewController>();
    EXPECT_EQ(NativePresentation::controller(presenter), root);
    root->present(dialog);
    EXPECT_EQ(NativePresentation::controller(presenter), dialog);
    dialog->present(sheet);
    EXPECT_EQ(NativePresentation::controller(presenter), sheet);
    sheet->dismiss();
    EXPECT_EQ(NativePresentation::controller(presenter), dialog);
}

// The presenter is left at its default, in which a share sheet is not a popover, so no source rect
// may be set. The items mix texts, a link and a file path, with a text at both ends, so that
// sorting or grouping them by kind would break the comparison.
TEST(NativePresentationShare, PresentsTheItemsInOrderWithoutAnAnchorOffPopovers) {
    SimPresenter presenter;
    auto root = presenter.useSingleWindow();
    const std::vector<ShareItem> items = {std::string("text"), url("https://example.com/a"),
                                          std::filesystem::path("/tmp/file.pdf"),
                                          std::string("more")};
    NativePresentation::share(presenter, items);
    // ASSERT stops the test on a wrong count, because the next line takes element 0.
    ASSERT_EQ(presenter.shareSheets().size(), 1u);
    const auto& shown = presenter.shareSheets()[0];
    EXPECT_EQ(shown.sheet.items, items);
    EXPECT_EQ(shown.sheet.popoverSourceRect, std::nullopt);
    EXPECT_EQ(shown.from, root.get());
    EXPECT_TRUE(shown.shown());
}

// The anchor is a 1 by 1 rect at x + width / 2, y + height / 2 of the presenting view's bounds.
// For {10, 20, 300, 500} that is 10 + 150 = 160 and 20 + 250 = 270, so leaving out the origin
// would show. The odd size 391 by 845 gives 195.5 and 422.5, so halves must not be rounded, and
// the negative origin -100, -50 cancels out to 0, 0.
TEST(NativePresentationShare, AnchorsAPopoverAtTheCentreOfThePresentingView) {
    struct Case {
        Rect bounds;
        Rect anchor;
    };
    // The elements name Case explicitly because a range-for over a bare braced list can only
    // deduce its type from elements that already share one.
    for (const auto& [bounds, anchor] : {
             Case{{0, 0, 390, 844}, {195, 422, 1, 1}},
             Case{{10, 20, 300, 500}, {160, 270, 1, 1}},
             Case{{0, 0, 391, 845}, {195.5, 422.5, 1, 1}},
             Case{{-100, -50, 200, 100}, {0, 0, 1, 1}},
         }) {
        SimPresenter presenter;
        presenter.setShareSheetIsPopover(true);
        presenter.useSingleWindow(bounds);
        NativePresentation::share(presenter, {std::string("x")});
        ASSERT_EQ(presenter.shareSheets().size(), 1u);
        EXPECT_EQ(presenter.shareSheets()[0].sheet.popoverSourceRect, anchor)
            << bounds.x << "," << bounds.y << " " << bounds.width << "x" << bounds.height;
    }
}

// The two views have different centres, so the rect tells which of them was used: the dialog gives
// 100 + 200 = 300 and 200 + 150 = 350, while the window would give 512 and 683.
TEST(NativePresentationShare, ASheetOverAShownDialogComesFromTheDialogAndCentresOnIt) {
    SimPresenter presenter;
    presenter.setShareSheetIsPopover(true);
    auto root = presenter.useSingleWindow({0, 0, 1024, 1366});
    auto dialog = std::make_shared<SimViewController>(Rect{100, 200, 400, 300});
    root->present(dialog);
    NativePresentation::share(presenter, {std::string("x")});
    ASSERT_EQ(presenter.shareSheets().size(), 1u);
    const auto& shown = presenter.shareSheets()[0];
    EXPECT_EQ(shown.from, dialog.get());
    EXPECT_TRUE(shown.shown());
    EXPECT_EQ(shown.sheet.popoverSourceRect, (Rect{300, 350, 1, 1}));
    // The sheet itself is now on top: the next one is presented from it.
    const auto sheet = shown.controller;
    NativePresentation::share(presenter, {std::string("y")});
    ASSERT_EQ(presenter.shareSheets().size(), 2u);
    EXPECT_EQ(presenter.shareSheets()[1].from, sheet.get());
}

// The one scene has a key window with a root but is in the background, so it yields no controller
// and share returns without recording a sheet.
TEST(NativePresentationShare, DoesNothingWithoutAController) {
    SimPresenter presenter;
    presenter.setScenes(
        {scene(State::background, {{true, std::make_shared<SimViewController>()}})});
    NativePresentation::share(presenter, {std::string("x")});
    EXPECT_TRUE(presenter.shareSheets().empty());
}

// The outcome depends on the address's spelling as well as its scheme. Lowercase https opens in
// the in-app browser, but "HTTPS" and "Https" go to the system. An https address with user info is
// dropped, as are http, javascript, file and relative addresses.
TEST(NativePresentationOpen, SendsEachAddressWhereItBelongs) {
    enum class Where { nowhere, inAppBrowser, system };
    struct Case {
        const char* address;
        Where where;
    };
    for (const auto& [address, where] : {
             Case{"tel:+4930123456", Where::system},
             Case{"mailto:someone@example.com", Where::system},
             Case{"sms:+4930123456", Where::system},
             Case{"geo:52.5,13.4", Where::system},
             Case{"https://other.example.net/page?q=1", Where::inAppBrowser},
             Case{"HTTPS://other.example.net/", Where::system},
             Case{"Https://other.example.net/", Where::system},
             Case{"http://other.example.net/", Where::nowhere},
             Case{"https://user@other.example.net/", Where::nowhere},
             Case{"javascript:alert(1)", Where::nowhere},
             Case{"file:///etc/passwd", Where::nowhere},
             Case{"/relative/path", Where::nowhere},
         }) {
        SimPresenter presenter;
        auto root = presenter.useSingleWindow();
        const auto target = url(address);
        NativePresentation::open(presenter, target);
        // Both lists are built for each address and both are compared below, so an address that
        // went to two places, or was dropped by mistake, fails as well.
        const auto expectedBrowsers =
            where == Where::inAppBrowser ? std::vector<Url>{target} : std::vector<Url>{};
        const auto expectedOpens =
            where == Where::system ? std::vector<Url>{target} : std::vector<Url>{};
        EXPECT_EQ(presenter.inAppBrowserUrls(), expectedBrowsers) << address;
        EXPECT_EQ(presenter.externalOpens(), expectedOpens) << address;
        if (where == Where::inAppBrowser) {
            EXPECT_EQ(presenter.inAppBrowsers()[0].from, root.get());
        }
    }
}

// No scenes are set, so there is nothing to present the browser from, and the address that would
// otherwise open in the app is passed to the system instead of being lost.
TEST(NativePresentationOpen, HttpsWithoutAControllerGoesToTheSystem) {
    SimPresenter presenter;
    const auto target = url("https://other.example.net/");
    NativePresentation::open(presenter, target);
    EXPECT_TRUE(presenter.inAppBrowsers().empty());
    EXPECT_EQ(presenter.externalOpens(), std::vector<Url>{target});
}

TEST(NativePresentationOpen, TheBrowserOpensOverWhateverIsOnTop) {
    SimPresenter presenter;
    auto root = presenter.useSingleWindow();
    auto dialog = std::make_shared<SimViewController>();
    root->present(dialog);
    NativePresentation::open(presenter, url("https://other.example.net/"));
    ASSERT_EQ(presenter.inAppBrowsers().size(), 1u);
    EXPECT_EQ(presenter.inAppBrowsers()[0].from, dialog.get());
    EXPECT_TRUE(presenter.inAppBrowsers()[0].shown());
}

}  // namespace
}  // namespace tavrin
