// Push registration through the whole app: the system's device token reaches the push service
// through the app delegate, and the registration token reaches the backend with the site's
// identity.
#include <gmock/gmock.h>

#include "tests/unit/AppFixture.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using nlohmann::json;

class AppScenarioPushTest : public test::AppFixture {
protected:
    AppScenarioPushTest() {
        platform.bundle.setResource("PushClient-Info", "plist", "<plist/>");
        platform.notificationCenter.userAllows = true;
    }

    // The backend's push requests so far, answered as they come (one runs at a time).
    struct Call {
        std::string method;
        std::string path;
        json body;
        std::string token;
    };
    std::vector<Call> pushCalls() {
        for (int round = 0; round < 20 && platform.http->unanswered() > 0; ++round) {
            platform.http->answer(ScriptedHttpClient::response(200, "{}"));
            platform.loop.runUntilIdle();
        }
        std::vector<Call> calls;
        for (const auto& exchange : platform.http->exchanges()) {
            const auto& request = exchange->request;
            auto path = request.url.text();
            if (!path.starts_with("https://api.example.com/v1/push/"))
                continue;
            std::string token;
            for (const auto& [name, value] : request.headers) {
                if (name == "X-App-Token")
                    token = value;
            }
            calls.push_back({request.method,
                             path.substr(std::string("https://api.example.com/v1/").size()),
                             json::parse(request.body, nullptr, false), token});
        }
        return calls;
    }
};

TEST_F(AppScenarioPushTest, TheDeviceTokenReachesThePushServiceAndTheRegistrationTheBackend) {
    launch();
    pageLoads("https://shop.example.com/");
    root().answerNotificationOffer(true);
    platform.loop.runUntilIdle();
    ASSERT_EQ(platform.remoteNotifications.registrations, 1);
    EXPECT_TRUE(pushCalls().empty());  // no token yet

    // The system hands the app its device token; the push client turns it into a registration
    // token, which the backend receives.
    platform.pushClient.currentToken = "registration-1";
    app->delegate().didRegisterForRemoteNotifications("device-token-bytes");
    platform.loop.runUntilIdle();
    EXPECT_EQ(platform.pushClient.deviceToken, "device-token-bytes");
    EXPECT_EQ(platform.pushClient.fetches, 1);
    auto calls = pushCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, "push/register");
    EXPECT_EQ(calls[0].token, "app-token");
    EXPECT_EQ(calls[0].body, (json{{"device_token", "registration-1"}, {"platform", "ios"}}));
    EXPECT_EQ(calls[1].method, "PUT");
    EXPECT_EQ(calls[1].path, "push/identity");
    EXPECT_EQ(calls[1].body, (json{{"device_token", "registration-1"}, {"clear", true}}));
    EXPECT_EQ(app->push().token(), "registration-1");

    // The site names its user; the registration carries the identity.
    page().postMessage(R"({"version":1,"type":"identity","payload":{"id":42,"email":"a@b.c"}})",
                       SimWebEngine::mainFrame("shop.example.com"));
    calls = pushCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].path, "push/register");
    EXPECT_EQ(calls[2].body, (json{{"device_token", "registration-1"},
                                   {"platform", "ios"},
                                   {"user_id", "42"},
                                   {"user_email", "a@b.c"},
                                   {"user_name", ""}}));

    // A refreshed registration token is registered again, and the page can read it.
    platform.pushClient.refresh("registration-2");
    platform.loop.runUntilIdle();
    calls = pushCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].body["device_token"], "registration-2");
    EXPECT_EQ(calls[3].body["user_id"], "42");
    page().postMessage(R"({"version":1,"type":"fcmToken"})",
                       SimWebEngine::mainFrame("shop.example.com"));
    EXPECT_EQ(page().evaluatedScripts.back(),
              "if(window.__tavrinTokenReply)window.__tavrinTokenReply(\"registration-2\");"
              "else if(window.onSaaS_FCMToken)window.onSaaS_FCMToken(\"registration-2\")");
}

}  // namespace
}  // namespace tavrin
