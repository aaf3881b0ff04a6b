// The root screen put into words: what scripted runs print as JSON and the simulated device
// narrates as text, from the same models the screens draw.
#include <gtest/gtest.h>

#include "src/views/ScreenDescription.h"
#include "tests/unit/AppFixture.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

class ScreenDescriptionTest : public test::AppFixture {
protected:
    // Each call takes a new description of the root screen, so a result kept in a variable does
    // not follow later changes.
    ScreenDescription described() { return ScreenDescription::of(root()); }
};

TEST_F(ScreenDescriptionTest, TheSessionShowsItsPageItsCoversAndItsTabs) {
    platform.network.report(PathStatus::satisfied);
    launch();
    // Under the splash, before the page is ready: the page is not touchable yet.
    auto json = described().json();
    EXPECT_EQ(json["main"], "session");
    EXPECT_EQ(json["splash"], true);
    // Before any page has loaded the address is the configured one, without a final slash. After
    // the load below it is the page's own, with the slash.
    EXPECT_EQ(json["session"]["url"], "https://shop.example.com");
    EXPECT_EQ(json["session"]["touchable"], false);
    EXPECT_EQ(json["session"]["ready"], false);
    EXPECT_NE(described().text().find("page https://shop.example.com (not touchable yet)\n"),
              std::string::npos);

    pageLoads("https://shop.example.com/");
    const auto ready = described();
    // Compares the whole document, so an extra key such as an error or an offline banner would
    // fail as well. A tab's id is its label followed by its path: "Shop" and "/shop" give
    // "Shop/shop".
    EXPECT_EQ(ready.json(),
              (nlohmann::json{
                  {"event", "screen"},
                  {"main", "session"},
                  {"splash", false},
                  {"notificationOffer", true},
                  {"session",
                   {{"url", "https://shop.example.com/"},
                    {"touchable", true},
                    {"ready", true},
                    {"loadingCover", false},
                    {"progressBar", false},
                    {"tabs",
                     {{{"id", "Home/"}, {"label", "Home"}, {"symbol", "house"}, {"selected", true}},
                      {{"id", "Shop/shop"},
                       {"label", "Shop"},
                       {"symbol", "storefront"},
                       {"selected", false}},
                      {{"id", "Orders/orders"},
                       {"label", "Orders"},
                       {"symbol", "shippingbox"},
                       {"selected", false}}}}}}}));
    const auto text = ready.text();
    EXPECT_NE(text.find("page https://shop.example.com/\n"), std::string::npos) << text;
    // Brackets mark the selected tab, and the symbol follows each label in parentheses.
    EXPECT_NE(text.find("tabs:  [Home (house)]  Shop (storefront)  Orders (shippingbox)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("dialog: Stay up to date - Allow notifications for important updates "
                        "from this app? [Allow] [Later]\n"),
              std::string::npos)
        << text;
}

TEST_F(ScreenDescriptionTest, OfflineTheErrorPanelAndTheBannerAreDescribed) {
    launch();
    pageLoads("https://shop.example.com/");
    // The offer appears once the page has loaded, so it is answered here to leave only the error
    // and the banner to describe.
    root().answerNotificationOffer(false);
    // The connection is reported lost before the page fails, so both the banner and the error
    // panel are up when the description is taken.
    platform.network.report(PathStatus::unsatisfied);
    platform.loop.runUntilIdle();
    page().startProvisionalNavigation();
    page().failProvisionalNavigation({WebError::urlLoadingDomain, -1009, "offline"});
    platform.loop.runUntilIdle();

    const auto offline = described();
    const auto session = offline.json()["session"];
    EXPECT_EQ(session["error"]["symbol"], "wifi.slash");
    // Checked against the model instead of a fixed sentence, so the panel's wording can change
    // without breaking this test, while the JSON and the text must still agree with the screen.
    EXPECT_EQ(session["error"]["text"], offline.model.session->errorPanel->text);
    EXPECT_EQ(session["offlineBanner"], SessionScreen::offlineText);
    EXPECT_EQ(offline.json()["notificationOffer"], false);
    const auto text = offline.text();
    EXPECT_NE(text.find("error panel [wifi.slash] " + offline.model.session->errorPanel->text +
                        " [Retry]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("banner: ") + SessionScreen::offlineText), std::string::npos)
        << text;
}

// The layers without a page: the not-set-up notice and the lock say what they show and nothing
// of a session.
TEST_F(ScreenDescriptionTest, TheNoticeAndTheLockAreDescribedWithoutASession) {
    struct Case {
        const char* config;
        const char* main;
        const char* says;
    };
    // An http address is not accepted as a target and leads to the notice. The second has a valid
    // address but asks for biometrics, so it stops at the lock.
    for (const auto& [config, main, says] : {
             Case{R"({"targetUrl":"http://shop.example.com"})", "notSetUp",
                  "message: Configure a valid HTTPS website and rebuild this app. [Retry]\n"},
             Case{
                 R"({"targetUrl":"https://shop.example.com","features":{"enableBiometrics":true}})",
                 "lock", "lock screen\n"},
         }) {
        // A new device for each case, because the configuration must be in the bundle before
        // launch. It is declared ahead of the app so that it is destroyed after it.
        SimPlatform device;
        device.bundle.setInfoString("API_BASE_URL", "https://api.example.com");
        device.bundle.setResource("bundled-config", "json", config);
        device.auth.setBiometryType(BiometryType::faceID);
        auto launched = TavrinApp::launch(device.appPlatform());
        device.loop.runUntilIdle();

        const auto description = ScreenDescription::of(launched->root());
        const auto json = description.json();
        EXPECT_EQ(json["main"], main) << config;
        EXPECT_FALSE(json.contains("session")) << config;
        // main is a plain character pointer, so it is turned into a std::string to compare the
        // text and not the addresses.
        EXPECT_EQ(json.contains("message"), std::string(main) == "notSetUp") << config;
        EXPECT_EQ(json.contains("lock"), std::string(main) == "lock") << config;
        // The guard is needed in the notice case: the JSON is const, where reading a missing key
        // with [] is undefined, and the lock model is read through a pointer-like access too.
        if (json.contains("lock")) {
            EXPECT_EQ(json["lock"]["button"], description.model.lock->button.label.content);
            EXPECT_EQ(json["lock"]["enabled"], description.model.lock->button.enabled);
        }
        EXPECT_NE(description.text().find(says), std::string::npos) << description.text();
    }
}

}  // namespace
}  // namespace tavrin
