// When the app's own requests, held at launch, may go: decided from the app's published state on
// the simulated device and virtual time.
#include <gtest/gtest.h>

#include "ports/gtk/app/RequestsAfterFirstPage.h"
#include "tests/unit/AppFixture.h"

namespace tavrin::gtk {
namespace {

using namespace std::chrono_literals;

class RequestsAfterFirstPageTest : public test::AppFixture {
protected:
    void watch() {
        watch_ = RequestsAfterFirstPage::watch(*app, platform.loop, [this] { ++releases; });
    }
    void useConfig(const std::string& json) {
        platform.bundle.setResource("bundled-config", "json", json);
    }

    int releases = 0;
    std::shared_ptr<RequestsAfterFirstPage> watch_;
};

TEST_F(RequestsAfterFirstPageTest, TheFirstPagesLoadLetsThemGoOnce) {
    launch();
    watch();
    platform.loop.advance(RequestsAfterFirstPage::limit - 1ms);
    EXPECT_EQ(releases, 0) << "the first page is still loading";
    pageLoads("https://shop.example.com/");
    EXPECT_EQ(releases, 1);

    // Nothing later lets them go again: not the limit, not another page.
    platform.loop.advance(RequestsAfterFirstPage::limit);
    root().store()->retry();
    platform.loop.runUntilIdle();
    EXPECT_EQ(releases, 1);
}

TEST_F(RequestsAfterFirstPageTest, AFailingFirstPageLetsThemGo) {
    launch();
    watch();
    page().startProvisionalNavigation();
    EXPECT_EQ(releases, 0);
    page().failProvisionalNavigation({WebError::urlLoadingDomain, -1004, "connection refused"});
    platform.loop.runUntilIdle();
    EXPECT_EQ(releases, 1);
}

TEST_F(RequestsAfterFirstPageTest, AtTheLimitTheyGoWhileThePageStillLoads) {
    launch();
    watch();
    platform.loop.advance(RequestsAfterFirstPage::limit - 1ms);
    EXPECT_EQ(releases, 0);
    platform.loop.advance(1ms);
    EXPECT_EQ(releases, 1);
    pageLoads("https://shop.example.com/");
    EXPECT_EQ(releases, 1);
}

// With no page loading there is nothing to wait for: the refresh may be what sets the app up.
TEST_F(RequestsAfterFirstPageTest, NotSetUpTheyGoAtOnce) {
    useConfig(R"({"targetUrl":"http://shop.example.com"})");
    launch();
    ASSERT_EQ(screen().main, ContentView::MainLayer::notSetUp);
    watch();
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(watch_->released());
}

TEST_F(RequestsAfterFirstPageTest, LockedAtLaunchTheyGoAtOnce) {
    auto config = *AppConfig::decode(shopConfig);
    config.features.enableBiometrics = true;
    useConfig(*config.encode());
    platform.auth.setBiometryType(BiometryType::faceID);
    launch();
    ASSERT_EQ(screen().main, ContentView::MainLayer::lock);
    watch();
    EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace tavrin::gtk
