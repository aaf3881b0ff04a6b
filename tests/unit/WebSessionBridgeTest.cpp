/*
 * Drives the messages a page posts to its session and checks what each one changes. A message
 * passes the frame and body checks first, then reaches the session's own state, the location
 * service, the push service, the share sheet or the shell's navigation callback. Replies go back
 * as scripts evaluated in the view, so scripts() shows both what was answered and what stayed
 * silent. Most cases use send(), which wraps a payload in a valid version 1 message; the body
 * checks post raw bodies instead.
 */
#include <gmock/gmock.h>

#include "tests/unit/WebSessionFixture.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using nlohmann::json;
using testing::ElementsAre;

class WebSessionBridgeTest : public test::WebSessionFixture {
protected:
    // The page is loaded but has not said it is ready, so a test can observe the change from the
    // "ready" message itself.
    void SetUp() override {
        make();
        view().loadPage(*Url::parse("https://shop.example.com/"));
    }

    // Whether a message text from a frame is handled: "ready" is the probe.
    bool handled(const json& body, const FrameInfo& frame = top()) {
        // Each probe gets a new session, because a "ready" accepted in an earlier case would make
        // a later refusal look like a success.
        make();
        view().loadPage(*Url::parse("https://shop.example.com/"));
        // The body is handed over as it is, not dumped to text as sendMessage does, so an object
        // or a number arrives as a non-text body.
        view().postMessage(body, frame);
        return *session->ready;
    }

    // The size must be at least the 35-byte prefix plus 2 closing bytes, or the unsigned
    // subtraction below wraps around. For 16384 it adds 16347 fillers.
    static std::string readyText(std::size_t size) {
        // {"version":1,"type":"ready","pad":"xxx…"} padded to exactly size bytes
        std::string text = R"({"version":1,"type":"ready","pad":")";
        text += std::string(size - text.size() - 2, 'x');
        return text + "\"}";
    }
};

TEST_F(WebSessionBridgeTest, AcceptsOnlyTheSitesOwnTopFrame) {
    // Built from a string literal, this is a JSON string holding the message text, not a parsed
    // object, which is the form a page must post.
    const json ready = R"({"version":1,"type":"ready"})";
    struct Case {
        const char* name;
        FrameInfo frame;
        bool handled;
    };
    // The scheme, host and port must all match, with scheme and host compared without regard to
    // case. Port 0 and an explicit 443 both count as the https default. A sub-frame is refused
    // even on the right host.
    for (const auto& [name, frame, expected] : {
             Case{"top frame", top(), true},
             Case{"explicit 443", top("shop.example.com", 443), true},
             Case{"host in capitals", {true, {"HTTPS", "SHOP.example.com", 0}}, true},
             Case{"sub-frame of the site", SimWebEngine::subFrame("shop.example.com"), false},
             Case{"other host", top("evil.example.net"), false},
             Case{"subdomain", top("m.shop.example.com"), false},
             Case{"other port", top("shop.example.com", 8443), false},
             Case{"plain http", SimWebEngine::mainFrame("shop.example.com", 0, "http"), false},
         }) {
        EXPECT_EQ(handled(ready, frame), expected) << name;
    }
}

TEST_F(WebSessionBridgeTest, ChecksBodyTypeSizeAndVersion) {
    struct Case {
        const char* name;
        json body;
        bool handled;
    };
    std::string multiByte = R"({"version":1,"type":"ready","pad":")";
    // Leaves room for one more three-byte character and the two closing bytes. From the 35-byte
    // prefix it stops at 16382 bytes, so the filler on the next line is 0 long and its subtraction
    // cannot go below zero.
    while (multiByte.size() + 3 + 2 <= 16384)
        multiByte += "\xE2\x82\xAC";  // three-byte characters
    multiByte += std::string(16384 - 2 - multiByte.size(), 'x') + "\"}";
    // The raw strings become JSON strings and so count as text, while json{{...}} builds a real
    // object. The limit is inclusive and measured in bytes, version 1.0 equals 1 but true does
    // not, and a payload of the wrong type does not stop "ready".
    for (const auto& [name, body, expected] : {
             Case{"16384 bytes", readyText(16384), true},
             Case{"16385 bytes", readyText(16385), false},
             Case{"16384 bytes of multi-byte characters", multiByte, true},
             Case{"an object, not text", json{{"version", 1}, {"type", "ready"}}, false},
             Case{"a number", 1, false},
             Case{"not JSON", "{version:1,type:'ready'}", false},
             Case{"not an object", R"([{"version":1,"type":"ready"}])", false},
             Case{"no version", R"({"type":"ready"})", false},
             Case{"version 2", R"({"version":2,"type":"ready"})", false},
             Case{"version as text", R"({"version":"1","type":"ready"})", false},
             Case{"version true", R"({"version":true,"type":"ready"})", false},
             Case{"version 1.0", R"({"version":1.0,"type":"ready"})", true},
             Case{"type not text", R"({"version":1,"type":["ready"]})", false},
             Case{"type in capitals", R"({"version":1,"type":"Ready"})", false},
             Case{"payload not an object", R"({"version":1,"type":"ready","payload":[1]})", true},
             Case{"invalid UTF-8", "{\"version\":1,\"type\":\"ready\",\"x\":\"\xff\"}", false},
             Case{"lone surrogate escape", R"({"version":1,"type":"ready","x":"\ud800"})", false},
         }) {
        EXPECT_EQ(handled(body), expected) << name;
    }
    // Guards the test data itself: a wrong length here would make the boundary cases above
    // meaningless.
    EXPECT_EQ(readyText(16384).size(), 16384u);
    EXPECT_EQ(multiByte.size(), 16384u);
}

TEST_F(WebSessionBridgeTest, WhileInactiveOnlyReadyRouteAndScrollPositionPass) {
    session->setInteractive(false);
    send("scrollPosition", {{"x", 3}, {"y", 4}});
    send("routeChanged", {{"url", "https://shop.example.com/moved"}});
    send("scrollState", {{"atTop", false}});
    send("location", {{"id", 1}});
    send("identity", {{"id", "u"}});
    send("fcmToken");
    // A message without a type must be ignored as well.
    sendMessage({{"version", 1}});
    send("ready");
    EXPECT_EQ(session->scrollPosition(), (ScrollPosition{{"x", 3}, {"y", 4}}));
    EXPECT_EQ(session->currentURL.get(), "https://shop.example.com/moved");
    EXPECT_TRUE(*session->ready);
    // Location, identity and token requests would each be able to answer with a script, so an
    // empty list shows that none got through.
    EXPECT_TRUE(scripts().empty());
    EXPECT_FALSE(push->hasIdentity());
    session->setInteractive(true);
    view().pullToRefresh();  // "scrollState" was ignored: still at top
    EXPECT_EQ(view().reloads, 1);
}

TEST_F(WebSessionBridgeTest, LocationRequestsGoToTheLocationServiceAndRepliesBack) {
    send("location", {{"id", 7}, {"watch", "true"}});  // a text "true" is no watch
    // One position answers the request, and the reply carries the request's id, 7, so the page can
    // match the two.
    device.deliver({device.fix(52.5, 13.25, 20)});
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_EQ(scripts()[0],
              "if(window.__tavrinLocationReply)window.__tavrinLocationReply(7,{\"coords\":{"
              "\"accuracy\":20.0,"
              "\"latitude\":52.5,\"longitude\":13.25},\"timestamp\":1767225600000.0})");
    device.deliver({device.fix(1, 1)});
    EXPECT_EQ(scripts().size(), 1u);  // one-shot

    send("location", {{"id", 8}, {"watch", true}});
    device.deliver({device.fix(1, 1)});
    send("clearLocation", {{"id", 8}});
    device.deliver({device.fix(1, 1)});
    // Two in total: one for id 7 and one for id 8. The position delivered after clearLocation adds
    // none.
    EXPECT_EQ(scripts().size(), 2u);
    EXPECT_EQ(device.updating(), 0u);

    // Only whole numbers are accepted as ids, so none of these may start the device updating.
    for (const json& id : {json("9"), json(1.5), json(true), json(nullptr)})
        send("location", {{"id", id}});
    EXPECT_EQ(device.updating(), 0u);
}

TEST_F(WebSessionBridgeTest, LocationOffAnswersAtOnceWithoutTheService) {
    // A copy is changed and given to the running session, which must take up the new setting
    // without being made again.
    auto off = config;
    off.features.enableLocation = false;
    session->setConfig(off);
    send("location", {{"id", 3}});
    EXPECT_THAT(
        scripts(),
        ElementsAre("if(window.__tavrinLocationReply)window.__tavrinLocationReply(3,{error:{"
                    "code:1,message:'Location is disabled for this app.'}})"));
    EXPECT_EQ(device.updating(), 0u);
}

TEST_F(WebSessionBridgeTest, APositionNeverReachesAPageOutsideTheSite) {
    // A watch stays open after it starts, so it is still waiting for a position when the page
    // changes underneath it.
    send("location", {{"id", 1}, {"watch", true}});
    view().commit(
        *Url::parse("https://other.example.net/"));  // e.g. a history step the site did not vet
    device.deliver({device.fix(1, 1)});
    EXPECT_TRUE(scripts().empty());
}

TEST_F(WebSessionBridgeTest, RouteChangesMustStayInsideTheSite) {
    // In turn: an address without a host, another host, the wrong scheme, and text that is no
    // address. None may replace the current address.
    for (const char* url :
         {"/relative", "https://other.example.net/x", "http://shop.example.com/x", "a b"}) {
        send("routeChanged", {{"url", url}});
    }
    send("routeChanged", {{"url", 5}});
    EXPECT_EQ(session->currentURL.get(), "https://shop.example.com/");
    // The host is matched without regard to case, yet the address is kept exactly as sent:
    // capitals, dot segments and fragment are not normalised.
    send("routeChanged", {{"url", "https://SHOP.example.com/a/../b#frag"}});
    EXPECT_EQ(session->currentURL.get(), "https://SHOP.example.com/a/../b#frag");
}

TEST_F(WebSessionBridgeTest, NavigateHandsTheShellThePathAsSent) {
    std::vector<std::string> requested;
    session->onNativeNavigate = [&](const std::string& path) { requested.push_back(path); };
    send("navigate", {{"path", "/orders"}});
    // A full address to another site and a non-text path never reach the callback, while a
    // relative path passes with its ".." unresolved.
    send("navigate", {{"path", "https://other.example.net/"}});
    send("navigate", {{"path", 7}});
    send("navigate", {{"path", "orders/../account"}});
    EXPECT_THAT(requested, ElementsAre("/orders", "orders/../account"));
}

TEST_F(WebSessionBridgeTest, ScrollPositionIsNeverNegative) {
    // The negative x becomes 0, and so does the y that was not sent.
    send("scrollPosition", {{"x", -20}});
    EXPECT_EQ(session->scrollPosition(), (ScrollPosition{{"x", 0}, {"y", 0}}));
    // A number sent as text counts as 0 rather than being converted, and does not spoil the valid
    // x beside it.
    send("scrollPosition", {{"x", 12}, {"y", "40"}});
    EXPECT_EQ(session->scrollPosition(), (ScrollPosition{{"x", 12}, {"y", 0}}));
}

TEST_F(WebSessionBridgeTest, ShareOffersTextThenASecureAddress) {
    presenter.useSingleWindow();
    // Empty text and a plain http address leave nothing to share, so no sheet opens at all.
    send("share", {{"text", ""}, {"url", "http://shop.example.com/"}});
    EXPECT_TRUE(presenter.shareSheets().empty());
    send("share", {{"text", std::string(5000, 'a')}, {"url", "https://other.example.net/p"}});
    ASSERT_EQ(presenter.shareSheets().size(), 1u);
    const auto& items = presenter.shareSheets()[0].sheet.items;
    ASSERT_EQ(items.size(), 2u);
    // Text is cut to 4096 characters, here from 5000. The address only has to be https; it may
    // belong to another site.
    EXPECT_EQ(std::get<std::string>(items[0]), std::string(4096, 'a'));
    EXPECT_EQ(std::get<Url>(items[1]).text(), "https://other.example.net/p");
}

TEST_F(WebSessionBridgeTest, PushMessagesReachThePushService) {
    push->setEnabled(true);
    // The permission must still be undecided for the request to show up as an authorization
    // prompt.
    center.status = NotificationAuthorizationStatus::notDetermined;
    send("requestNotifications");
    EXPECT_EQ(center.authorizationRequests.size(), 1u);

    send("identity", {{"id", 42}, {"name", "Ann"}});
    send("tags", {{"tags", {"a", "b"}}});
    send("logout");
    send("identity", {{"email", "x@y.z"}});
    // A numeric id counts as an identity and gives the first true. Logout gives false, and so does
    // an identity with an email but no id. The tags message evaluates no script.
    EXPECT_THAT(scripts(),
                ElementsAre("window.__tavrinHasIdentity=true", "window.__tavrinHasIdentity=false",
                            "window.__tavrinHasIdentity=false"));

    client.configured = true;
    // The quote and the closing tag would end the string or the script if they were inserted
    // unescaped; the expected reply shows both escaped.
    client.currentToken = "tok\"</script>";
    send("fcmToken");  // no token yet: nothing
    push->didRegister("device");
    // The token arrives through the loop, so it has to run before the page can ask again with
    // success.
    loop.runUntilIdle();
    send("fcmToken");
    EXPECT_EQ(scripts().back(),
              "if(window.__tavrinTokenReply)window.__tavrinTokenReply(\"tok\\\"<\\/script>\");"
              "else if(window.onSaaS_FCMToken)window.onSaaS_FCMToken(\"tok\\\"<\\/script>\")");
}

TEST_F(WebSessionBridgeTest, PushMessagesRespectTheConfiguration) {
    auto off = config;
    off.features.enablePushNotifications = false;
    session->setConfig(off);
    // The service is enabled and has a token, so the silence below can come only from the
    // session's configuration.
    push->setEnabled(true);
    client.configured = true;
    client.currentToken = "tok";
    push->didRegister("device");
    loop.runUntilIdle();
    center.status = NotificationAuthorizationStatus::notDetermined;
    send("requestNotifications");
    send("fcmToken");
    EXPECT_TRUE(center.authorizationRequests.empty());
    EXPECT_TRUE(scripts().empty());
}

TEST_F(WebSessionBridgeTest, MalformedTagListsClearTheTags) {
    push->setEnabled(true);
    client.configured = true;
    client.currentToken = "tok";
    push->didRegister("device");
    loop.runUntilIdle();
    // Answering one request may cause another, so this repeats until nothing is left waiting.
    auto drain = [this] {
        while (http->unanswered() > 0) {
            http->answer(ScriptedHttpClient::response(200, ""));
            loop.runUntilIdle();
        }
    };
    // Empties the queue of requests caused by registration, so the next exchange recorded belongs
    // to the tags message.
    drain();
    // One value is no list, the other is the list ["a",1] with a number in it. One bad entry
    // empties the whole list instead of being skipped.
    for (const json& tags : {json("vip"), json({"a", 1})}) {
        auto before = http->exchanges().size();
        send("tags", {{"tags", tags}});
        drain();
        ASSERT_GT(http->exchanges().size(), before);
        // The size taken before sending is also the index of the first new exchange.
        EXPECT_EQ(json::parse(http->exchanges()[before]->request.body)["user_tags"], json::array());
    }
}

TEST_F(WebSessionBridgeTest, HostileTextNeverBreaksOutOfAReply) {
    push->setEnabled(true);
    // The fourth text is U+2028, a line separator that older JavaScript engines treat as the end
    // of a line inside a string literal.
    for (const char* hostile : {"\"+alert(1)+\"", "</script>", "\\", "\xE2\x80\xA8", "'"}) {
        send("identity", {{"id", hostile}});
    }
    sendMessage({{"version", 1}, {"type", "session"}, {"payload", {{"deep", json::array()}}}});
    // With 8000 brackets each way this is 16039 bytes, below the 16384 limit, so the size check
    // alone does not stop it.
    std::string deep = R"({"version":1,"type":"ready","payload":)" + std::string(8000, '[') +
                       std::string(8000, ']') + "}";
    view().postMessage(deep, top());
    // Each script must equal one of two fixed texts, so no part of an id sent by the page can have
    // reached one.
    for (const auto& script : scripts()) {
        EXPECT_TRUE(script == "window.__tavrinHasIdentity=true" ||
                    script == "window.__tavrinHasIdentity=false")
            << script;
    }
}

}  // namespace
}  // namespace tavrin
