/*
 * Drives the push service against simulated ports and checks when it registers the device, when it
 * fetches a token and what it sends to the backend. Enabling asks for the notification settings,
 * an accepting answer registers the device, didRegister passes the device token to the client, and
 * the token that comes back starts a sync. The simulators share one virtual loop, so their answers
 * wait until a test runs it; several tests use that gap to disable or destroy the service.
 * Requests leave one at a time through the scripted HTTP client, and sent() answers them in turn
 * so that the queue can empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ports/memory/MemoryBundle.h"
#include "ports/sim/ScriptedHttpClient.h"
#include "ports/sim/SimNotificationCenter.h"
#include "ports/sim/SimPushTokenClient.h"
#include "ports/sim/VirtualMainLoop.h"
#include "src/services/PushNotificationService.h"

namespace tavrin {

using namespace tavrin::memory;
using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ElementsAre;
using testing::Pair;

// The full set of presentation flags expected for a foreground notification while the service is
// enabled; while it is disabled the expected answer is 0.
constexpr unsigned shown = presentBanner | presentSound | presentBadge;

class PushNotificationServiceTest : public testing::Test {
protected:
    // The service member is created by its own initializer, before this body runs. The bundle is
    // therefore still empty at that moment, and the tests rely on the service reading these values
    // later than its creation.
    PushNotificationServiceTest() {
        // The trailing slash is deliberate input: the request address must still come out with a
        // single slash before v1. Other tests give the base without one.
        bundle.setInfoString("API_BASE_URL", "https://api.example.com/");
        bundle.setInfoString("APP_TOKEN", "app-token");
        bundle.setResource("PushClient-Info", "plist", "<plist/>");
        center.status = NotificationAuthorizationStatus::authorized;
    }

    std::shared_ptr<PushNotificationService> make() {
        return PushNotificationService::create(
            {loop, bundle, center, remote, client, http, SimPushTokenClient::platformName});
    }

    // Enabled, authorised, and holding the registration token "fcm-1"; nothing sent yet.
    void enableWithToken(const std::string& token = "fcm-1") {
        // Enabling has to come before didRegister, because a device token that arrives while the
        // service is disabled starts no fetch.
        service->setEnabled(true);
        loop.runUntilIdle();
        client.currentToken = token;
        service->didRegister("device-bytes");
        // This delivers the fetched token and starts the sync. On return the register request is
        // open and unanswered, and with no identity set a clear request waits behind it.
        loop.runUntilIdle();
    }

    // What reached the backend: method, path and body of every request, answering each with 200.
    std::vector<std::tuple<std::string, std::string, json>> sent() {
        // The result covers the whole history, including requests answered by earlier calls. Tests
        // that care about new requests note the exchange count first and use it as an index into
        // the result.
        std::vector<std::tuple<std::string, std::string, json>> requests;
        // The size is read again on each pass because answering one request lets the next waiting
        // one start, which adds an exchange for the loop to reach.
        for (std::size_t index = 0; index < http->exchanges().size(); ++index) {
            auto exchange = http->exchanges()[index];  // answering may add exchanges
            if (!exchange->answered)
                http->answer(exchange, ScriptedHttpClient::response(200, ""));
            // Gives the service its turn to handle the answer and start the next request. Without
            // it the loop could end while requests are still waiting.
            loop.runUntilIdle();
            const auto& request = exchange->request;
            // An empty body is recorded as a JSON null, since json::parse throws on empty text.
            requests.emplace_back(request.method, request.url.path(),
                                  request.body.empty() ? json() : json::parse(request.body));
        }
        return requests;
    }

    VirtualMainLoop loop;
    MemoryBundle bundle;
    SimNotificationCenter center{loop};
    SimRemoteNotifications remote;
    SimPushTokenClient client{loop};
    std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>(loop);
    // Declared last because make() uses the members above it. It is also released first, before
    // the loop and simulators it was built with.
    std::shared_ptr<PushNotificationService> service = make();
};

// The body of the identity request when there is no user to name. Unlike the register body it
// carries no platform.
json clearBody(const std::string& token) {
    return {{"device_token", token}, {"clear", true}};
}

TEST_F(PushNotificationServiceTest, EnablingConfiguresTheClientOnceAndRegistersWhenAuthorised) {
    service->setEnabled(true);
    // Client setup happens inside setEnabled itself, so it is visible before the loop runs.
    // Registration with the device needs the settings answer and comes only after it.
    EXPECT_TRUE(client.configured);
    EXPECT_EQ(client.autoInit, true);
    EXPECT_EQ(remote.registrations, 0);  // the settings answer comes later
    loop.runUntilIdle();
    EXPECT_EQ(remote.registrations, 1);

    service->setEnabled(false);
    EXPECT_EQ(client.autoInit, false);
    EXPECT_EQ(remote.unregistrations, 1);
    service->setEnabled(true);
    loop.runUntilIdle();
    // The client keeps its configuration across a disable, so the second enable only turns
    // autoInit back on and registers again: one configuration, two registrations.
    EXPECT_EQ(client.configurations, 1);
    EXPECT_EQ(remote.registrations, 2);
}

TEST_F(PushNotificationServiceTest, RegistersOnlyForAuthorisedOrProvisionalSettings) {
    using Status = NotificationAuthorizationStatus;
    struct Case {
        Status status;
        int registrations;
    };
    for (auto [status, registrations] :
         {Case{Status::authorized, 1}, Case{Status::provisional, 1}, Case{Status::notDetermined, 0},
          Case{Status::denied, 0}, Case{Status::ephemeral, 0}}) {
        // A new counter for each case, so the expected number is 0 or 1 and not a running total.
        // The new service asks for the settings itself, which is why the status is set before it
        // is enabled.
        SimRemoteNotifications fresh;
        center.status = status;
        auto other =
            PushNotificationService::create({loop, bundle, center, fresh, client, http, "ios"});
        other->setEnabled(true);
        loop.runUntilIdle();
        EXPECT_EQ(fresh.registrations, registrations) << static_cast<int>(status);
        EXPECT_TRUE(center.authorizationRequests.empty());  // no prompt from enabling
    }
}

TEST_F(PushNotificationServiceTest, DisablingBeforeTheSettingsArriveRegistersNothing) {
    service->setEnabled(true);
    // The settings answer is still on its way here. It says authorized, so the service has to look
    // at its enabled state again when the answer arrives, not just when it asks.
    service->setEnabled(false);
    loop.runUntilIdle();
    EXPECT_EQ(remote.registrations, 0);
}

TEST_F(PushNotificationServiceTest, WithoutTheClientConfigurationFileNoTokenEverArrives) {
    // Has the address and application token but no PushClient-Info resource, so the missing file
    // is the one difference from the fixture's bundle.
    MemoryBundle bare;
    bare.setInfoString("API_BASE_URL", "https://api.example.com");
    bare.setInfoString("APP_TOKEN", "app-token");
    auto other = PushNotificationService::create({loop, bare, center, remote, client, http, "ios"});
    other->setEnabled(true);
    loop.runUntilIdle();
    EXPECT_FALSE(client.configured);
    // No value at all, as opposed to false: without a configuration the service must not touch the
    // client's autoInit setting.
    EXPECT_FALSE(client.autoInit.has_value());
    EXPECT_EQ(remote.registrations, 1);  // everything else works
    client.currentToken = "fcm-1";
    other->didRegister("device");
    loop.runUntilIdle();
    // The token is there to be had, but an unconfigured client is not asked for it, so the service
    // ends up without one.
    EXPECT_EQ(client.fetches, 0);
    EXPECT_FALSE(other->token().has_value());
}

TEST_F(PushNotificationServiceTest, AClientThatNeedsNoConfigurationFileWorksWithoutOne) {
    MemoryBundle bare;
    bare.setInfoString("API_BASE_URL", "https://api.example.com");
    bare.setInfoString("APP_TOKEN", "app-token");
    // With this off, the same bare bundle as in the test above is enough to configure the client
    // and fetch a token.
    client.needsConfigurationFile = false;
    auto other =
        PushNotificationService::create({loop, bare, center, remote, client, http, "linux"});
    other->setEnabled(true);
    loop.runUntilIdle();
    EXPECT_EQ(client.configurations, 1);
    EXPECT_EQ(client.autoInit, true);
    client.currentToken = "https://push.example.net/up/1";
    // An empty device token still has to start the fetch. The client's token may be an address
    // instead of an opaque id, and it is sent on unchanged as device_token.
    other->didRegister("");
    loop.runUntilIdle();
    // Stops the test here if nothing was sent, because front() on an empty container is undefined.
    // The first exchange is the register request; the identity clear follows it.
    ASSERT_FALSE(http->exchanges().empty());
    const auto& request = http->exchanges().front()->request;
    EXPECT_EQ(request.url.path(), "/v1/push/register");
    const auto body = json::parse(request.body);
    EXPECT_EQ(body["device_token"], "https://push.example.net/up/1");
    // The platform comes from the value given to create(), not from a constant in the service.
    EXPECT_EQ(body["platform"], "linux");
}

TEST_F(PushNotificationServiceTest, RequestsPermissionOnlyWhileEnabled) {
    center.status = NotificationAuthorizationStatus::notDetermined;
    service->requestPermission();
    // Asking while disabled is dropped, not postponed: enabling afterwards does not bring up the
    // prompt.
    EXPECT_TRUE(center.authorizationRequests.empty());

    service->setEnabled(true);
    loop.runUntilIdle();
    EXPECT_EQ(remote.registrations, 0);
    service->requestPermission();
    // The prompt is recorded at once, but the registration has to wait for the user's answer,
    // which the loop delivers.
    EXPECT_THAT(center.authorizationRequests,
                ElementsAre(notificationAlert | notificationSound | notificationBadge));
    loop.runUntilIdle();
    EXPECT_EQ(remote.registrations, 1);
}

TEST_F(PushNotificationServiceTest, ARefusedOrLatePermissionRegistersNothing) {
    center.status = NotificationAuthorizationStatus::notDetermined;
    center.userAllows = false;
    service->setEnabled(true);
    service->requestPermission();
    loop.runUntilIdle();
    EXPECT_EQ(remote.registrations, 0);

    // Starts over from an undecided status with a user who would allow, so that the early
    // disabling is the only thing left that can prevent the registration.
    center.status = NotificationAuthorizationStatus::notDetermined;
    center.userAllows = true;
    service->requestPermission();
    service->setEnabled(false);  // before the answer arrives
    loop.runUntilIdle();
    EXPECT_EQ(remote.registrations, 0);
}

TEST_F(PushNotificationServiceTest, ATokenDeliveryRegistersThenClearsTheMissingIdentity) {
    enableWithToken();
    EXPECT_EQ(client.deviceToken, "device-bytes");
    EXPECT_EQ(service->token(), "fcm-1");
    // The sync consists of two requests, but the second starts only when the first is finished.
    // sent() below answers the register and so brings out the identity clear.
    ASSERT_EQ(http->exchanges().size(), 1u);  // one at a time
    const auto& request = http->exchanges()[0]->request;
    EXPECT_EQ(request.url.text(), "https://api.example.com/v1/push/register");
    EXPECT_THAT(request.headers, ElementsAre(Pair("X-App-Token", "app-token"),
                                             Pair("Content-Type", "application/json")));
    // This is the limit handed to the HTTP client. The service also keeps a longer one of its own,
    // twelve seconds, tested further down.
    EXPECT_EQ(request.timeout, 10s);
    EXPECT_EQ(request.maxResponseBytes, std::optional<std::size_t>(1024 * 1024));
    EXPECT_THAT(sent(),
                ElementsAre(std::tuple("POST", "/v1/push/register",
                                       json{{"device_token", "fcm-1"}, {"platform", "ios"}}),
                            std::tuple("PUT", "/v1/push/identity", clearBody("fcm-1"))));
}

TEST_F(PushNotificationServiceTest, NoTokenIsFetchedWhileDisabled) {
    // Set by hand so that a missing configuration cannot be the reason for the missing fetch; only
    // the disabled state is left.
    client.configured = true;
    client.currentToken = "fcm-1";
    service->didRegister("device");
    loop.runUntilIdle();
    EXPECT_EQ(client.fetches, 0);
    EXPECT_FALSE(client.deviceToken.has_value());

    service->setEnabled(true);
    service->didRegister("device");
    // The fetch has begun but its result is not in. A token that arrives after disabling must be
    // neither stored nor sent.
    service->setEnabled(false);  // before the token arrives
    loop.runUntilIdle();
    EXPECT_FALSE(service->token().has_value());
    EXPECT_TRUE(http->exchanges().empty());
}

TEST_F(PushNotificationServiceTest, IdentityIsTextCutToItsLimits) {
    enableWithToken();
    sent();

    struct Case {
        json payload;
        json identity;
        bool hasIdentity;
    };
    const std::string longName(300, 'n');
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one character
    // Each family is 11 bytes long, so 256 of them make 2816 bytes. Cutting to 255 characters
    // leaves 255 * 11 = 2805 bytes, which shows that the limit counts whole visible characters and
    // does not split one.
    std::string manyFamilies;
    for (int i = 0; i < 256; ++i)
        manyFamilies += family;
    // A numeric id is turned into text, so 42 becomes "42", while a numeric email becomes empty.
    // Missing and null fields are sent as empty text. Only the id decides hasIdentity: an email
    // alone is sent but does not count as an identity.
    for (const auto& [payload, identity, hasIdentity] : {
             Case{{{"id", 42}, {"email", "a@b.c"}, {"name", "Ann"}},
                  {{"user_id", "42"}, {"user_email", "a@b.c"}, {"user_name", "Ann"}},
                  true},
             Case{{{"id", "u-1"}, {"email", 7}, {"name", longName}},
                  {{"user_id", "u-1"}, {"user_email", ""}, {"user_name", longName.substr(0, 255)}},
                  true},
             Case{{{"email", "a@b.c"}},
                  {{"user_id", ""}, {"user_email", "a@b.c"}, {"user_name", ""}},
                  false},
             Case{{{"id", nullptr}},
                  {{"user_id", ""}, {"user_email", ""}, {"user_name", ""}},
                  false},
             Case{{{"id", manyFamilies}},
                  {{"user_id", manyFamilies.substr(0, 255 * family.size())},
                   {"user_email", ""},
                   {"user_name", ""}},
                  true},
         }) {
        auto before = http->exchanges().size();
        service->updateIdentity(payload);
        EXPECT_EQ(service->hasIdentity(), hasIdentity) << payload;
        auto requests = sent();
        // With an identity a sync is the register request alone. Without one it is followed by the
        // identity clear, which makes two.
        ASSERT_EQ(requests.size(), before + (hasIdentity ? 1 : 2)) << payload;
        auto expected = identity;
        expected["device_token"] = "fcm-1";
        expected["platform"] = "ios";
        // The history before this case fills the indexes below before, so requests[before] is the
        // register request this update caused.
        EXPECT_EQ(std::get<2>(requests[before]), expected) << payload;
    }
}

TEST_F(PushNotificationServiceTest, TagsAreCutToFiftyOfAHundredCharacters) {
    std::vector<std::string> tags;
    for (int i = 0; i < 60; ++i)
        tags.push_back("t" + std::to_string(i));
    // Three odd entries among the first fifty: one too long, one empty and one that repeats
    // tags[0]. The empty and the repeated one must stay in place, since the expected list below
    // changes only the long one.
    tags[1] = std::string(120, 'x');
    tags[2] = "";
    tags[3] = "t0";
    // Stored before a token exists, sent with the first registration.
    service->setEnabled(true);
    service->updateTags(tags);
    EXPECT_TRUE(http->exchanges().empty());
    enableWithToken();
    auto requests = sent();
    ASSERT_FALSE(requests.empty());
    // Sixty tags go in and t0 to t49 by position remain, with the 120 characters of the second cut
    // to 100.
    auto expected = json(std::vector<std::string>(tags.begin(), tags.begin() + 50));
    expected[1] = std::string(100, 'x');
    EXPECT_EQ(std::get<2>(requests[0])["user_tags"], expected);
}

TEST_F(PushNotificationServiceTest, ClearingTheIdentitySendsOnlyTheClear) {
    service->setEnabled(true);
    service->updateIdentity({{"id", "u"}});
    service->clearIdentity();
    EXPECT_FALSE(service->hasIdentity());
    EXPECT_TRUE(http->exchanges().empty());  // no token: nothing sent

    enableWithToken();
    sent();
    auto before = http->exchanges().size();
    service->updateTags({"a"});
    service->clearIdentity();
    auto requests = sent();
    // The tag update syncs without an identity, so it sends a register and a clear. clearIdentity
    // then adds one clear and no register: 2 + 1 = 3.
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests.back(), std::tuple("PUT", "/v1/push/identity", clearBody("fcm-1")));
    // The tags went with the identity: the next sync has none.
    client.refresh("fcm-1");
    loop.runUntilIdle();
    // Index before + 3 is the register caused by the refresh. Comparing the whole body shows that
    // the tags and user fields are absent, not sent as empty values.
    EXPECT_EQ(std::get<2>(sent()[before + 3]),
              (json{{"device_token", "fcm-1"}, {"platform", "ios"}}));
}

TEST_F(PushNotificationServiceTest, NothingIsSentWhileDisabledButTheIdentityIsKept) {
    enableWithToken();
    sent();
    auto before = http->exchanges().size();
    service->setEnabled(false);
    service->updateIdentity({{"id", "u-9"}});
    service->updateTags({"vip"});
    // Clearing while disabled must not reach the backend either. The update after it sets the
    // identity again, so hasIdentity reports the last change made.
    service->clearIdentity();
    service->updateIdentity({{"id", "u-9"}});
    loop.runUntilIdle();
    EXPECT_EQ(http->exchanges().size(), before);
    EXPECT_TRUE(service->hasIdentity());
    // Disabling keeps the token as well.
    EXPECT_EQ(service->token(), "fcm-1");
}

TEST_F(PushNotificationServiceTest, NothingIsSentWithoutAnApplicationTokenOrBaseAddress) {
    struct Case {
        std::optional<std::string> base;
        std::optional<std::string> token;
    };
    // No token, an empty one and the text "missing_appid" each count as having no application
    // token. A missing base address and one that is not https rule out sending in the same way.
    for (const auto& [base, appToken] :
         {Case{"https://api.example.com", std::nullopt}, Case{"https://api.example.com", ""},
          Case{"https://api.example.com", "missing_appid"}, Case{std::nullopt, "t"},
          Case{"http://api.example.com", "t"}}) {
        MemoryBundle values;
        if (base)
            values.setInfoString("API_BASE_URL", *base);
        if (appToken)
            values.setInfoString("APP_TOKEN", *appToken);
        values.setResource("PushClient-Info", "plist", "<plist/>");
        auto other =
            PushNotificationService::create({loop, values, center, remote, client, http, "ios"});
        other->setEnabled(true);
        client.currentToken = "fcm-1";
        other->didRegister("device");
        loop.runUntilIdle();
        other->updateIdentity({{"id", "u"}});
        // The service did get its registration token, so the absence of requests comes from the
        // configuration and not from an unfinished fetch.
        EXPECT_EQ(other->token(), "fcm-1");
    }
    EXPECT_TRUE(http->exchanges().empty());
}

TEST_F(PushNotificationServiceTest, ATokenRefreshSyncsEvenWhenUnchanged) {
    enableWithToken();
    sent();
    auto before = http->exchanges().size();
    client.refresh("fcm-1");
    loop.runUntilIdle();
    client.refresh(std::nullopt);
    loop.runUntilIdle();
    // The unchanged token brings a full sync of register and clear, hence two more. The refresh
    // without a token adds nothing.
    EXPECT_EQ(sent().size(), before + 2);
    client.refresh("fcm-2");
    loop.runUntilIdle();
    EXPECT_EQ(service->token(), "fcm-2");

    service->setEnabled(false);
    client.refresh("fcm-3");
    loop.runUntilIdle();
    // A refresh while disabled is ignored entirely, so the earlier token stays.
    EXPECT_EQ(service->token(), "fcm-2");
}

TEST_F(PushNotificationServiceTest,
       RequestsRunOneAtATimeAndAHangingOneIsCancelledAfterTwelveSeconds) {
    enableWithToken();
    service->updateIdentity({{"id", "u"}});
    // Waiting: identity clear of the first sync, then the register of the identity update.
    ASSERT_EQ(http->exchanges().size(), 1u);
    // The running request is not counted. The identity update adds one entry, not two, because
    // with an id set no clear is needed.
    EXPECT_EQ(service->waitingRequests(), 2u);

    // Time is virtual, so the limit can be tested to the millisecond: nothing happens at 11,999
    // ms, and at 12,000 ms the request is cancelled and the next one starts.
    loop.advance(11'999ms);
    EXPECT_EQ(http->exchanges().size(), 1u);
    EXPECT_FALSE(http->exchanges()[0]->cancelled);
    loop.advance(1ms);
    EXPECT_TRUE(http->exchanges()[0]->cancelled);
    ASSERT_EQ(http->exchanges().size(), 2u);
    EXPECT_EQ(http->exchanges()[1]->request.method, "PUT");

    // An answered request lets the next one go at once.
    http->answer(http->exchanges()[1], ScriptedHttpClient::response(500, ""));
    loop.runUntilIdle();
    ASSERT_EQ(http->exchanges().size(), 3u);
    EXPECT_EQ(http->exchanges()[2]->request.method, "POST");
    EXPECT_EQ(service->waitingRequests(), 0u);
    // The last request hangs too and outlives its limit in this minute. The count stays at three,
    // so neither a cancelled nor a failed request is tried again.
    loop.advance(1min);
    EXPECT_EQ(http->exchanges().size(), 3u);
}

TEST_F(PushNotificationServiceTest, DisablingDropsWaitingRequestsButNotTheRunningOne) {
    enableWithToken();
    service->updateIdentity({{"id", "u"}});
    EXPECT_EQ(service->waitingRequests(), 2u);
    service->setEnabled(false);
    EXPECT_EQ(service->waitingRequests(), 0u);
    EXPECT_FALSE(http->exchanges()[0]->cancelled);
    http->answer(ScriptedHttpClient::response(200, ""));
    // Answering the running request would normally start the next one. That the count stays at one
    // shows the waiting ones were dropped, not held back.
    loop.advance(1min);
    EXPECT_EQ(http->exchanges().size(), 1u);
}

TEST_F(PushNotificationServiceTest, ForegroundNotificationsShowOnlyWhileEnabled) {
    center.setDelegate(service);
    // present() returns a handle whose value is read only after the loop has run, because the
    // delegate's answer arrives through the loop.
    auto whileDisabled = center.present({{"url", "https://shop.example.com/a"}});
    loop.runUntilIdle();
    EXPECT_EQ(*whileDisabled, 0u);
    service->setEnabled(true);
    auto whileEnabled = center.present({});
    loop.runUntilIdle();
    EXPECT_EQ(*whileEnabled, shown);
}

TEST_F(PushNotificationServiceTest, ATappedNotificationBecomesADeepLink) {
    center.setDelegate(service);
    struct Case {
        json userInfo;
        std::optional<std::string> link;
    };
    service->setEnabled(true);
    // url wins over push_url, but only if it is text: with url set to 5 the second field is used.
    // Empty text still counts as a link, while null, false and a payload that is not an object
    // give none. The service passes the text on without judging the address.
    for (const auto& [userInfo, link] : {
             Case{{{"url", "https://shop.example.com/a"},
                   {"push_url", "https://shop.example.com/b"}},
                  "https://shop.example.com/a"},
             Case{{{"url", 5}, {"push_url", "https://shop.example.com/b"}},
                  "https://shop.example.com/b"},
             Case{{{"push_url", ""}}, ""},
             Case{{{"url", nullptr}, {"push_url", false}}, std::nullopt},
             Case{json::array(), std::nullopt},
         }) {
        // Cleared for each case so that a link left by the one before cannot pass for the result
        // of this one.
        service->pendingDeepLinkUrl = std::nullopt;
        EXPECT_TRUE(center.tap(userInfo)) << userInfo;  // completed at once
        loop.runUntilIdle();
        EXPECT_EQ(service->pendingDeepLinkUrl.get(), link) << userInfo;
    }
    service->setEnabled(false);
    center.tap({{"url", "https://shop.example.com/a"}});
    loop.runUntilIdle();
    // The last case above left no link, so a value here could come only from the tap made while
    // disabled.
    EXPECT_FALSE(service->pendingDeepLinkUrl->has_value());
}

TEST_F(PushNotificationServiceTest, CallbacksAfterTheServiceIsGoneDoNothing) {
    service->setEnabled(true);
    client.currentToken = "fcm-1";
    service->didRegister("device");
    // The settings answer and the token are both still due. This drops the fixture's reference, so
    // a callback that owned the service would keep it alive, register the device and fail the
    // test.
    service.reset();
    loop.runUntilIdle();
    EXPECT_EQ(remote.registrations, 0);
    EXPECT_TRUE(http->exchanges().empty());
}

}  // namespace
}  // namespace tavrin
