/*
 * Runs push notifications end to end against mock D-Bus services. Enabling push registers with the
 * distributor, the endpoint it sends back goes to the scripted backend as the device token, and a
 * message becomes a Notify call whose click ends as a deep link. The fixture holds one
 * GApplication and, built on it by startServices, the device services, the push service and the
 * app delegate. Most steps finish only while the main loop runs, so the tests wait for a visible
 * result of one step before they take the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/linux/LinuxDeviceServices.h"
#include "ports/linux/PushConnectorExport.h"
#include "ports/linux/UnifiedPushConnector.h"
#include "ports/memory/MemoryBundle.h"
#include "ports/memory/MemoryUserDefaults.h"
#include "ports/sim/ScriptedHttpClient.h"
#include "src/services/PushNotificationService.h"
#include "tests/linux/DBusTestBed.h"

namespace tavrin {

using namespace tavrin::linux;
using namespace tavrin::memory;
using namespace tavrin::sim;

namespace {

using test::MockService;
using test::waitFor;

constexpr const char* appId = "org.example.Shop";
// GApplication owns its id as a bus name once it is registered, so calls to this target reach the
// app only after that.
const dbus::DBusTarget connectorTarget{appId, UnifiedPushConnector::connectorPath,
                                       "org.unifiedpush.Connector1"};

// The push service of the core on the UnifiedPush connector and GNotification, wired as the app
// wires them (LinuxDeviceServices and the app delegate): a registration's endpoint reaches the
// service as the device token, messages become notifications, and a tapped notification becomes the
// service's deep link.
class PushTest : public testing::Test {
protected:
    // The services are built before the test body runs, so a mock distributor created in the body
    // joins the bus later than they do.
    PushTest() : PushTest(true) {}
    // A cold test builds the services itself, as the app does after a distributor started it.
    explicit PushTest(bool start) {
        // Creating the application takes no bus name yet; registering it does. The cold test uses
        // this gap to export the connector object in between.
        application_ = g_application_new(appId, G_APPLICATION_DEFAULT_FLAGS);
        if (start)
            startServices();
    }
    // Registers the application (it takes its name) and builds the device services on it.
    void startServices(PushConnectorExport* exported = nullptr) {
        // Registering an application that is already registered succeeds and does nothing, so the
        // cold test may register first and still call this method.
        GError* error = nullptr;
        EXPECT_TRUE(g_application_register(application_, nullptr, &error))
            << (error ? error->message : "");
        if (error)
            g_error_free(error);
        // backendBodies compares request URLs with this base followed by /v1/ and a path, so the
        // two have to change together.
        bundle_.setInfoString("API_BASE_URL", "https://api.example.com");
        bundle_.setInfoString("APP_TOKEN", "app-token-1");
        bundle_.setResource(PushTokenClient::configurationResource,
                            PushTokenClient::configurationExtension, "");
        // Consent is the default here; the test that needs it missing removes the key again in its
        // body.
        defaults_.setString(GioNotificationCenter::authorizationKey, "authorized");

        services_ = LinuxDeviceServices::create(test::mainLoop(), application_, defaults_,
                                                "Example Shop", exported);
        // A second reference to the connector, for the tests that call it directly. The destructor
        // drops it before the services.
        connector_ = services_->push;
        // The connector fills two of the service's dependencies. Requests to the backend stay open
        // in http_ until backendBodies answers them.
        push_ = PushNotificationService::create(
            {test::mainLoop(), bundle_, *services_->notifications, *connector_, *connector_, http_,
             UnifiedPushConnector::platformName});
        delegate_ = std::make_unique<AppDelegate>(push_, *services_->notifications, defaults_,
                                                  orientation_);
        // The delegate is taken through its launch before the services are connected to it, so
        // what they pass on finds it ready.
        delegate_->didFinishLaunching();
        services_->connect(*delegate_);
    }
    // The push service and the delegate were built on the notification center that services_
    // holds, so they go before it, and the application goes last because the services were built
    // on it. In a cold test that never started the services the resets do nothing.
    ~PushTest() override {
        push_.reset();
        delegate_.reset();
        connector_.reset();
        services_.reset();
        g_object_unref(application_);
    }

    // The registrations the distributor has seen: (service, token, description).
    static std::vector<std::vector<std::string>> registrations(MockService& distributor) {
        std::vector<std::vector<std::string>> seen;
        // A call without a reply counts as no registrations, so a waitFor on the size simply goes
        // on polling.
        auto reply = distributor.call("Registrations", nullptr, "(a(sss))");
        if (!reply)
            return seen;
        GVariantIter* iter = nullptr;
        const gchar *service = nullptr, *token = nullptr, *description = nullptr;
        g_variant_get(reply.get(), "(a(sss))", &iter);
        // The & in the format makes the three pointers borrow from the reply instead of copying.
        // They are valid only while the reply lives, and the strings in the result are copies.
        while (g_variant_iter_loop(iter, "(&s&s&s)", &service, &token, &description))
            seen.push_back({service, token, description});
        g_variant_iter_free(iter);
        return seen;
    }

    // Answers the backend's requests as they come and returns the bodies sent to path.
    std::vector<nlohmann::json> backendBodies(const std::string& path) {
        // Reading has a side effect: each open exchange, whatever its path, gets a 200 response.
        // The app goes on only if somebody calls this, and waitFor calls it repeatedly, so the
        // answered flag keeps an exchange from being answered twice. A body that is not JSON is
        // added as a discarded value instead of throwing.
        std::vector<nlohmann::json> bodies;
        for (const auto& exchange : http_->exchanges()) {
            if (!exchange->answered)
                http_->answer(exchange, ScriptedHttpClient::response(200, "{}"));
            if (exchange->request.url.text() == "https://api.example.com/v1/" + path)
                bodies.push_back(nlohmann::json::parse(exchange->request.body, nullptr, false));
        }
        return bodies;
    }

    // The payload is an array of bytes of exactly the message's length, without a closing zero.
    // The call names neither app nor token, so tests use it after a registration; the cold test
    // passes both through SendMessageTo.
    void sendMessage(MockService& distributor, const std::string& message) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(),
                                                    message.size(), sizeof(char));
        distributor.call("SendMessage", g_variant_new("(@ays)", bytes, "msg-1"));
    }

    // An owned reference, released by hand at the end of the destructor.
    GApplication* application_;
    std::unique_ptr<PushConnectorExport> exported_;  // outlives the services (the destructor)
    MemoryBundle bundle_;
    MemoryUserDefaults defaults_;
    std::shared_ptr<ScriptedHttpClient> http_ =
        std::make_shared<ScriptedHttpClient>(test::mainLoop());
    std::shared_ptr<UnifiedPushConnector> connector_;
    std::unique_ptr<LinuxDeviceServices> services_;
    std::shared_ptr<PushNotificationService> push_;
    AppOrientation orientation_;
    std::unique_ptr<AppDelegate> delegate_;
};

TEST_F(PushTest, EndpointFromTheDistributorIsRegisteredWithTheBackendAsTheToken) {
    MockService distributor("unifiedpush_distributor", G_BUS_TYPE_SESSION);

    push_->setEnabled(true);
    // Registration happens after setEnabled has returned, and an endpoint sent before the
    // distributor knows the app would have no receiver.
    ASSERT_TRUE(waitFor([&] { return registrations(distributor).size() == 1; }));
    const auto registration = registrations(distributor)[0];
    EXPECT_EQ(registration[0], appId);
    // The app makes up this token itself, so its value cannot be predicted, only that there is
    // one.
    EXPECT_FALSE(registration[1].empty());
    EXPECT_EQ(registration[2], "Example Shop");

    distributor.call("SendEndpoint", g_variant_new("(s)", "https://push.example.net/up/abc"));

    // Each poll also answers the open request, so the registration with the backend completes
    // while the test waits for it.
    ASSERT_TRUE(waitFor([&] { return !backendBodies("push/register").empty(); }));
    const auto body = backendBodies("push/register")[0];
    EXPECT_EQ(body["device_token"], "https://push.example.net/up/abc");
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(push_->token(), "https://push.example.net/up/abc");
}

TEST_F(PushTest, MessageIsShownAndItsTapOpensThePageItNames) {
    MockService distributor("unifiedpush_distributor", G_BUS_TYPE_SESSION);
    MockService notifications("notification_daemon", G_BUS_TYPE_SESSION);
    push_->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return registrations(distributor).size() == 1; }));
    distributor.call("SendEndpoint", g_variant_new("(s)", "https://push.example.net/up/abc"));
    // The message must not overtake the endpoint. The token is expected although nothing in this
    // test answers the backend's request.
    ASSERT_TRUE(waitFor([&] { return push_->token().has_value(); }));

    sendMessage(
        distributor,
        R"({"title":"Sale","body":"Half price today","url":"https://shop.example.com/sale"})");

    ASSERT_TRUE(waitFor([&] { return notifications.calls("Notify") == 1; }));
    // The mock returns its recorded calls as pairs of a timestamp and the arguments, each argument
    // boxed in a variant. The list is child 0 of the reply tuple, and its entry 0 is the first
    // Notify call.
    auto calls = notifications.call("GetMethodCalls", g_variant_new("(s)", "Notify"), "(a(tav))");
    GVariant* args = nullptr;
    GVariant* list = g_variant_get_child_value(calls.get(), 0);
    g_variant_get_child(list, 0, "(t@av)", nullptr, &args);
    // Opens the box around one argument and copies its string before both references are released.
    // It works for string arguments alone: in Notify, 0 is the app name, 3 the summary and 4 the
    // body, while 1 is a number.
    auto text = [&](gsize index) {
        GVariant* boxed = g_variant_get_child_value(args, index);
        GVariant* value = g_variant_get_variant(boxed);
        std::string result = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(boxed);
        return result;
    };
    EXPECT_EQ(text(0), "Example Shop");      // the sender: the app's name, not the program's
    EXPECT_EQ(text(3), "Sale");              // summary
    EXPECT_EQ(text(4), "Half price today");  // body
    g_variant_unref(args);
    g_variant_unref(list);

    // The user clicks the notification: the server reports its default action.
    GVariantBuilder signalArgs;
    // ActionInvoked carries the notification's id and the action's key. The id has to match the
    // notification shown, here 1 for the mock's first. g_variant_new consumes the builder, so it
    // needs no clearing.
    g_variant_builder_init(&signalArgs, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&signalArgs, "v", g_variant_new_uint32(1));
    g_variant_builder_add(&signalArgs, "v", g_variant_new_string("default"));
    notifications.call("EmitSignal", g_variant_new("(sssav)", "org.freedesktop.Notifications",
                                                   "ActionInvoked", "us", &signalArgs));

    ASSERT_TRUE(waitFor([&] { return push_->pendingDeepLinkUrl.get().has_value(); }));
    EXPECT_EQ(push_->pendingDeepLinkUrl.get(), "https://shop.example.com/sale");
}

class ColdPushTest : public PushTest {
protected:
    // Until the body calls startServices, the service pointers are null, which leaves room to
    // prepare saved settings and mocks as an earlier run would have left them.
    ColdPushTest() : PushTest(false) {}
};

// The app is not running; a distributor it registered with in an earlier run has a message for
// it and starts it through its D-Bus service. The message is the first call the app gets, as
// soon as it owns its name and before it has built anything.
TEST_F(ColdPushTest, MessageThatStartsTheAppIsShown) {
    MockService distributor("unifiedpush_distributor", G_BUS_TYPE_SESSION);
    MockService notifications("notification_daemon", G_BUS_TYPE_SESSION);
    // Token and distributor are what the connector saved when it registered; with both in place
    // the message can be accepted without a new registration.
    defaults_.setString(UnifiedPushConnector::tokenKey, "token-of-an-earlier-run");
    defaults_.setString(UnifiedPushConnector::distributorKey, "org.unifiedpush.Distributor.mock");
    // What the app does first: the connector object is there before the name is taken.
    auto session = test::connect(G_BUS_TYPE_SESSION);
    // This is the connection shared by the whole process, which GApplication uses as well. The
    // object has to be exported on the connection that will own the app's name, whereas session
    // acts as a caller from outside.
    auto own =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Exporting comes before registering: once the name is owned, a call can arrive at once, and
    // without the object it would fail as addressed to an unknown path.
    exported_ = PushConnectorExport::install(own.get());
    ASSERT_TRUE(exported_);
    ASSERT_TRUE(g_application_register(application_, nullptr, nullptr));

    const std::string message = R"({"title":"Back in stock","url":"https://shop.example.com/x"})";
    std::optional<dbus::DBusReply> sent;
    // The call must not block, because the same thread has yet to build the services that answer
    // it. sent stays empty until the reply comes.
    dbus::callMethod(session.get(),
                     {"org.unifiedpush.Distributor.mock", "/org/unifiedpush/Distributor",
                      "org.freedesktop.DBus.Mock"},
                     "SendMessageTo",
                     g_variant_new("(ss@ays)", appId, "token-of-an-earlier-run",
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(),
                                                             message.size(), sizeof(char)),
                                   "msg-1"),
                     nullptr, nullptr, [&](dbus::DBusReply reply) { sent = std::move(reply); });
    // The call is waiting for the app while the app builds its services.
    waitFor([&] { return sent.has_value(); }, std::chrono::milliseconds(200));
    // Still open after 200 ms: the early message is neither answered nor turned away with an error
    // while there is nobody to handle it.
    EXPECT_FALSE(sent.has_value());
    // Handing over the exported object lets the new connector take up the call that is waiting
    // there.
    startServices(exported_.get());
    push_->setEnabled(true);  // as the saved configuration says

    ASSERT_TRUE(waitFor([&] { return sent.has_value(); }));
    EXPECT_TRUE(sent->ok()) << sent->errorName << ": " << sent->errorMessage;
    ASSERT_TRUE(waitFor([&] { return notifications.calls("Notify") == 1; }));
}

TEST_F(ColdPushTest, MessageFromAnotherProgramWithTheSavedTokenIsRefused) {
    MockService distributor("unifiedpush_distributor", G_BUS_TYPE_SESSION);
    MockService notifications("notification_daemon", G_BUS_TYPE_SESSION);
    defaults_.setString(UnifiedPushConnector::tokenKey, "token-of-an-earlier-run");
    defaults_.setString(UnifiedPushConnector::distributorKey, "org.unifiedpush.Distributor.mock");
    startServices();
    push_->setEnabled(true);

    const std::string message = R"({"title":"Forged"})";
    auto intruder = test::connect(G_BUS_TYPE_SESSION);
    // The token is the saved one, but the call comes from a connection that does not own the
    // distributor's name, so the sender has to be judged as well as the token.
    auto reply = test::callAndWait(
        intruder.get(), connectorTarget, "Message",
        g_variant_new("(s@ays)", "token-of-an-earlier-run",
                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(), message.size(),
                                                sizeof(char)),
                      "msg-1"),
        nullptr);

    EXPECT_EQ(reply.errorName, "org.freedesktop.DBus.Error.AccessDenied");
    // A condition that is never true keeps the main loop running for the full time, so a
    // notification that came late would still be counted.
    waitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(notifications.calls("Notify"), 0u);
}

TEST_F(PushTest, MessageIsNotShownWithoutTheUsersConsent) {
    // The key is removed after the services were built, so the test passes only if consent is
    // looked up when it is needed.
    defaults_.remove(GioNotificationCenter::authorizationKey);
    MockService distributor("unifiedpush_distributor", G_BUS_TYPE_SESSION);
    MockService notifications("notification_daemon", G_BUS_TYPE_SESSION);
    push_->setEnabled(true);
    // Without consent the app does not register for pushes at all.
    connector_->registerForRemoteNotifications();
    ASSERT_TRUE(waitFor([&] { return registrations(distributor).size() == 1; }));
    distributor.call("SendEndpoint", g_variant_new("(s)", "https://push.example.net/up/abc"));

    sendMessage(distributor, R"({"title":"Sale","url":"https://shop.example.com/sale"})");
    waitFor([] { return false; }, std::chrono::milliseconds(300));

    EXPECT_EQ(notifications.calls("Notify"), 0u);
}

TEST_F(PushTest, CallsFromAnyoneButTheRegisteredDistributorAreRefused) {
    MockService distributor("unifiedpush_distributor", G_BUS_TYPE_SESSION);
    push_->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return registrations(distributor).size() == 1; }));
    // Taken from the mock, so the refused call below differs from an accepted one by its sender
    // and not by its token.
    const auto token = registrations(distributor)[0][1];

    // Another program on the bus knows the token and tries to plant its own endpoint.
    auto intruder = test::connect(G_BUS_TYPE_SESSION);
    auto reply =
        test::callAndWait(intruder.get(), connectorTarget, "NewEndpoint",
                          g_variant_new("(ss)", token.c_str(), "https://evil.example/x"), nullptr);
    EXPECT_EQ(reply.errorName, "org.freedesktop.DBus.Error.AccessDenied");

    // The distributor itself with the right token is heard.
    distributor.call("SendEndpoint", g_variant_new("(s)", "https://push.example.net/up/abc"));
    ASSERT_TRUE(waitFor([&] { return !backendBodies("push/register").empty(); }));
    // All registrations are checked, not just the first, so an endpoint from the refused call
    // would be noticed at any position.
    for (const auto& body : backendBodies("push/register"))
        EXPECT_EQ(body["device_token"], "https://push.example.net/up/abc");
}

TEST_F(PushTest, WithoutDistributorThereIsNoTokenUntilOneAppears) {
    push_->setEnabled(true);
    // Two levels: the outer optional says that the callback ran, the inner one whether it brought
    // a token.
    std::optional<std::optional<std::string>> fetched;
    connector_->fetchToken(
        [&](std::optional<std::string> token, std::optional<std::string>) { fetched = token; });
    ASSERT_TRUE(waitFor([&] { return fetched.has_value(); }));
    EXPECT_FALSE(fetched->has_value());
    EXPECT_FALSE(push_->token().has_value());
    EXPECT_TRUE(http_->exchanges().empty());

    // A distributor installed later gets the waiting registration.
    MockService distributor("unifiedpush_distributor", G_BUS_TYPE_SESSION);
    // Push is not enabled a second time; the connector itself has to notice the distributor's name
    // appearing on the bus.
    ASSERT_TRUE(waitFor([&] { return registrations(distributor).size() == 1; }));
    distributor.call("SendEndpoint", g_variant_new("(s)", "https://push.example.net/up/late"));
    ASSERT_TRUE(waitFor([&] { return !backendBodies("push/register").empty(); }));
    EXPECT_EQ(backendBodies("push/register")[0]["device_token"],
              "https://push.example.net/up/late");
}

TEST_F(PushTest, RefusedRegistrationLeavesPushWithoutToken) {
    MockService distributor("unifiedpush_distributor", G_BUS_TYPE_SESSION,
                            R"({"result": "REGISTRATION_FAILED", "reason": "quota"})");
    push_->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return registrations(distributor).size() == 1; }));

    // The temporary connection lives until the whole statement ends, and so for as long as the
    // call needs it. The token is the one from the refused registration, and it opens nothing.
    auto reply = test::callAndWait(
        test::connect(G_BUS_TYPE_SESSION).get(), connectorTarget, "NewEndpoint",
        g_variant_new("(ss)", registrations(distributor)[0][1].c_str(), "https://x.example/"),
        nullptr);
    EXPECT_EQ(reply.errorName, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_FALSE(push_->token().has_value());
    EXPECT_TRUE(http_->exchanges().empty());
}

}  // namespace
}  // namespace tavrin
