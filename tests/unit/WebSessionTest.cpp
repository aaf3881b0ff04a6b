/*
 * Follows a session from its construction through readiness, reload, navigation and location
 * requests to its disposal. Tests adjust the configuration, call make(), then report the engine's
 * steps through view() and the page's messages through send(). The order of these steps carries
 * meaning: a ready message counts for a page when it comes after that page's commit. Progress,
 * page answers and deadlines go through the loop, so they show once it is run or advanced. A
 * further make() builds a new session, and view() then refers to the new view.
 */
#include <gmock/gmock.h>

#include "src/base/ScriptCall.h"
#include "src/shell/SessionScripts.h"
#include "tests/unit/WebSessionFixture.h"

namespace tavrin {

using namespace tavrin::memory;

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Adds nothing to the fixture and makes no session beforehand, so that a test can change the
// configuration before its own make().
class WebSessionTest : public test::WebSessionFixture {};

TEST_F(WebSessionTest, ConstructionSetsUpTheViewAndStartsTheFirstLoad) {
    // The view's configuration is built together with the session, so these values must be set
    // before make().
    config.secondaryColor = "#102030";
    config.userAgentSuffix = "Shop/1";
    make("https://shop.example.com/start?x=1");
    const auto& configuration = view().configuration();
    EXPECT_TRUE(configuration.persistentDataStore);
    EXPECT_TRUE(configuration.allowsInlineMediaPlayback);
    EXPECT_TRUE(configuration.mediaPlaybackRequiresUserAction);
    EXPECT_EQ(configuration.applicationNameForUserAgent, "Shop/1");
    ASSERT_EQ(configuration.scriptMessageHandlers.count("TavrinWeb"), 1u);
    ASSERT_EQ(configuration.userScripts.size(), 2u);
    EXPECT_EQ(configuration.userScripts[1].source, "/* location */");
    EXPECT_TRUE(view().hasDelegate());
    EXPECT_TRUE(view().backForwardGestures);
    EXPECT_FALSE(view().opaque);
    // "#102030" is read in pairs of hexadecimal digits as 0x10, 0x20 and 0x30, and the alpha is
    // filled in as 255.
    EXPECT_EQ(view().backgroundColor, (Color{0x10, 0x20, 0x30, 255}));
    EXPECT_FALSE(view().automaticContentInsets);
    EXPECT_EQ(session->currentURL.get(), "https://shop.example.com/start?x=1");
    // Loading is true from construction on, before the engine has reported any start, so there is
    // no moment in which an empty view looks settled.
    EXPECT_TRUE(*session->loading);
    EXPECT_FALSE(*session->ready);
    ASSERT_EQ(view().loads.size(), 1u);
    EXPECT_EQ(view().loads[0].url.text(), "https://shop.example.com/start?x=1");
    // The first load has a timeout of 15 seconds. Loads made later by reload() and navigate() have
    // 60.
    EXPECT_EQ(view().loads[0].timeout, 15s);
    EXPECT_EQ(view().loads[0].cachePolicy, CachePolicy::useProtocolCachePolicy);
}

TEST_F(WebSessionTest, BootstrapScriptIsExact) {
    config.appModeEnabled = true;
    push->setEnabled(true);
    push->updateIdentity({{"id", "u-1"}});
    make();
    const auto& source = view().configuration().userScripts[0].source;
    // The page bridge runs inside the bootstrap function, after the site's own details are set.
    const std::string_view function = scripts::sessionBootstrap;
    // The template is split at the marker. The text before it must appear unchanged, followed by
    // the bundle's bridge source and the end of the function.
    const auto marker = function.find(scripts::bootstrapBridgeMarker);
    ASSERT_NE(marker, std::string::npos);
    EXPECT_THAT(source,
                testing::StartsWith(std::string(function.substr(0, marker)) + "/* bridge */\n})"));
    // The function is called with values written as script literals. The slashes of the origin are
    // escaped, as json() does for other text.
    EXPECT_THAT(source,
                testing::EndsWith("})(\"https:\\/\\/shop.example.com\",true,\"2.4.1\",true);"));
}

TEST_F(WebSessionTest, BootstrapOriginKeepsOnlySchemeHostAndAPortOtherThan443) {
    struct Case {
        const char* targetUrl;
        const char* origin;
    };
    for (auto [targetUrl, origin] :
         {Case{"https://Shop.Example.com:443/app/?q#f", "\"https:\\/\\/shop.example.com\""},
          Case{"https://shop.example.com:8443/app", "\"https:\\/\\/shop.example.com:8443\""},
          Case{"HTTPS://shop.example.com", "\"https:\\/\\/shop.example.com\""},
          Case{"https://[::1]:8443/", "\"https:\\/\\/[::1]:8443\""}}) {
        AppConfig other(targetUrl);
        auto script =
            WebSession::bootstrapScript(NavigationPolicy(targetUrl), other, bundle, false);
        ASSERT_TRUE(script.has_value()) << targetUrl;
        // The search text takes in the end of the function before the origin and the next argument
        // after it. A leftover port or path would break the match, where a search for the origin
        // alone could still succeed.
        EXPECT_NE(script->find(std::string("})(") + origin + ",false,"), std::string::npos)
            << *script;
    }
}

TEST_F(WebSessionTest, BootstrapIsLeftOutWithoutBridgeOrSiteButTheLocationScriptStays) {
    // This bundle has the location script but no page bridge, so a bootstrap would have nothing to
    // install.
    MemoryBundle bare;
    bare.setResource("location-bridge", "js", "/* location */");
    EXPECT_FALSE(
        WebSession::bootstrapScript(NavigationPolicy(site), config, bare, false).has_value());
    // The bridge is there this time, but a plain http address gives no site and so no origin to
    // pass to the function.
    EXPECT_FALSE(WebSession::bootstrapScript(NavigationPolicy("http://shop.example.com"), config,
                                             bundle, false));

    config.targetUrl = "http://shop.example.com";
    make("https://shop.example.com/");
    // With the bootstrap left out, the location script moves from index 1 to index 0. Code that
    // looks scripts up by index must allow for that.
    ASSERT_EQ(view().configuration().userScripts.size(), 1u);
    EXPECT_EQ(view().configuration().userScripts[0].source, "/* location */");
}

TEST_F(WebSessionTest, VersionDefaultsAndUserAgentIsCut) {
    MemoryBundle noVersion;
    noVersion.setResource("tavrinweb-bridge", "js", "");
    auto script = WebSession::bootstrapScript(NavigationPolicy(site), config, noVersion, false);
    // A bundle that names no version still yields a script, with "1.0" in the version's place.
    EXPECT_NE(script->find(",\"1.0\",false);"), std::string::npos);

    std::string suffix;
    for (int i = 0; i < 200; ++i)
        suffix += "\xC3\xA9";  // 200 characters, 400 bytes
    config.userAgentSuffix = suffix;
    make();
    // The limit counts bytes, not characters. Each letter here takes two bytes, so 256 bytes hold
    // 128 whole letters and the cut does not split one.
    EXPECT_EQ(view().configuration().applicationNameForUserAgent, suffix.substr(0, 256));
    // An empty suffix and an absent one stay distinct: the first is passed on as it is, the second
    // leaves the name unset.
    config.userAgentSuffix = "";
    make();
    EXPECT_EQ(view().configuration().applicationNameForUserAgent, "");
    config.userAgentSuffix.reset();
    make();
    EXPECT_FALSE(view().configuration().applicationNameForUserAgent.has_value());
}

TEST_F(WebSessionTest, JsonMakesScriptStringLiterals) {
    struct Case {
        std::string text;
        std::string literal;
    };
    // "</" becomes "<\/" so that the text cannot close a script element around it. U+2028 and
    // U+2029 are escaped because older JavaScript takes them for line ends inside a string. Text
    // that is not valid UTF-8 gives an empty literal instead of a failure. The NUL case passes its
    // length of 5, as the string would otherwise end at the NUL.
    for (const auto& [text, literal] : {
             Case{"plain", "\"plain\""}, Case{"a\"b\\c", "\"a\\\"b\\\\c\""},
             Case{"</script><script>alert(1)</script>",
                  "\"<\\/script><script>alert(1)<\\/script>\""},
             Case{"line\nbreak\t", "\"line\\nbreak\\t\""},
             Case{"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\""},
             Case{std::string("nul\0x", 5), "\"nul\\u0000x\""},
             Case{"caf\xC3\xA9", "\"caf\xC3\xA9\""}, Case{"bad\xff", "\"\""},
             Case{"\xED\xA0\x80", "\"\""},  // a lone surrogate, encoded
         }) {
        EXPECT_EQ(WebSession::json(text), literal) << text;
    }
}

TEST_F(WebSessionTest, ReadinessNeedsBothTheReadyMessageAndTheFinishedNavigation) {
    make();
    int readyCalls = 0;
    // Counts the calls to tell readiness of each page from the ready value, which stays true after
    // the first page and so cannot show a second one.
    session->onReady = [&] { ++readyCalls; };
    view().loadPage(*Url::parse("https://shop.example.com/"));
    EXPECT_FALSE(*session->ready);
    send("ready");
    EXPECT_TRUE(*session->ready);
    EXPECT_FALSE(*session->loading);
    EXPECT_EQ(readyCalls, 1);

    // The other order, on the next page.
    view().startProvisionalNavigation();
    EXPECT_TRUE(*session->loading);
    EXPECT_TRUE(*session->ready);  // ready stays once reached
    view().commit(*Url::parse("https://shop.example.com/next"));
    send("ready");
    // The commit and the message are in, but the navigation has not finished, so the count waits.
    // The finish below raises it to 2: the callback runs once for each page that becomes ready.
    EXPECT_EQ(readyCalls, 1);
    view().finishNavigation();
    EXPECT_EQ(readyCalls, 2);
    EXPECT_EQ(session->currentURL.get(), "https://shop.example.com/next");
}

TEST_F(WebSessionTest, ALateReadyFromTheOutgoingPageDoesNotMakeTheNewOneReady) {
    make();
    becomeReady();
    int readyCalls = 0;
    session->onReady = [&] { ++readyCalls; };
    view().startProvisionalNavigation();
    send("ready");  // still the old page's script
    // The commit is where the new page replaces the old one, so a ready message noted before it is
    // discarded here. Otherwise the finish below would complete the pair with the old page's
    // message.
    view().commit(*Url::parse("https://shop.example.com/next"));
    view().finishNavigation();
    EXPECT_EQ(readyCalls, 0);
    // The navigation has finished, but the new page has not reported, so the session keeps loading
    // and its deadline keeps running.
    EXPECT_TRUE(*session->loading);
    send("ready");  // the new page's own
    EXPECT_EQ(readyCalls, 1);
    EXPECT_FALSE(*session->loading);
}

TEST_F(WebSessionTest, TheDeadlineFailsAPageThatNeverReportsReady) {
    make();
    view().loadPage(*Url::parse("https://shop.example.com/"));
    // The deadline is 15,000 ms. Stopping one millisecond short and then adding it shows that the
    // message comes neither early nor late.
    loop.advance(14'999ms);
    EXPECT_FALSE(session->error->has_value());
    loop.advance(1ms);
    EXPECT_EQ(session->error.get(), "This is taking longer than expected. Please try again.");
    EXPECT_FALSE(*session->loading);

    // Every navigation start re-arms it; readiness cancels it.
    view().startProvisionalNavigation();
    EXPECT_FALSE(session->error->has_value());
    loop.advance(10s);
    view().startProvisionalNavigation();
    // Now 20 seconds have passed since the first start but 10 since the second. A timer left over
    // from the first would have fired at 15.
    loop.advance(10s);
    EXPECT_FALSE(session->error->has_value());
    view().commit(*Url::parse("https://shop.example.com/a"));
    view().finishNavigation();
    send("ready");
    loop.advance(1h);
    EXPECT_FALSE(session->error->has_value());
}

TEST_F(WebSessionTest, ANavigationThatFinishesOutsideTheSiteChangesNothing) {
    make();
    view().startProvisionalNavigation();
    view().commit(*Url::parse("https://other.example.net/"));
    view().finishNavigation();
    // The committed address is outside the site, so neither the finish nor this message counts
    // towards readiness, and the current address stays the site's.
    send("ready");
    EXPECT_FALSE(*session->ready);
    EXPECT_EQ(session->currentURL.get(), "https://shop.example.com/");
    // The finish did not disarm the deadline either, so the session ends with a message instead of
    // loading without end.
    loop.advance(15s);
    EXPECT_TRUE(session->error->has_value());
}

TEST_F(WebSessionTest, ProgressFollowsTheViewOnTheMainLoop) {
    make();
    view().setProgress(0.4);
    // The view's change is passed on through the main loop, so the session still has the old value
    // until the loop runs.
    EXPECT_EQ(*session->progress, 0.0);
    loop.runUntilIdle();
    EXPECT_EQ(*session->progress, 0.4);
    // A navigation start resets the value directly. No loop run is needed here, unlike for changes
    // that come from the view.
    view().startProvisionalNavigation();
    EXPECT_EQ(*session->progress, 0.0);
}

TEST_F(WebSessionTest, SavedScrollIsRestoredOnceOnTheFirstReadiness) {
    make("https://shop.example.com/", std::nullopt, ScrollPosition{{"x", -5}, {"y", 300}});
    becomeReady();
    // The saved x of -5 is raised to 0 and y stays 300.
    EXPECT_THAT(scripts(), ElementsAre(scriptCall(scripts::restoreScroll, {"0", "300"})));
    view().loadPage(*Url::parse("https://shop.example.com/b"));
    send("ready");
    // The saved position is used up by the first readiness. Applied again, it would scroll a later
    // page to a place that belonged to another.
    EXPECT_EQ(scripts().size(), 1u);
}

TEST_F(WebSessionTest, InteractionStateIsRestoredBeforeTheFirstLoad) {
    make("https://shop.example.com/a");
    // Both pages are committed so that the saved state has two history entries for the second
    // session to take over.
    view().loadPage(*Url::parse("https://shop.example.com/a"));
    view().loadPage(*Url::parse("https://shop.example.com/b"));
    auto state = view().interactionState();
    ASSERT_TRUE(state.has_value());
    make("https://shop.example.com/b", state);
    // The two entries come from the state and not from loads, of which the new view has had just
    // one.
    EXPECT_EQ(view().history().size(), 2u);
    EXPECT_EQ(view().loads.size(), 1u);  // it still loads its address
}

TEST_F(WebSessionTest, AnInteractionStateTheViewCannotReadRestoresNothing) {
    // The rows cover text that is no JSON, JSON that is no object, a missing field, and each of
    // the two fields with a wrong type. A saved state may be damaged, so construction has to carry
    // on without it.
    for (const char* bytes :
         {"", "not json", "[]", R"({"current":0})", R"({"history":["https://shop.example.com/a"]})",
          R"({"current":"0","history":["https://shop.example.com/a"]})",
          R"({"current":0,"history":"https://shop.example.com/a"})",
          R"({"current":0,"history":{"a":"https://shop.example.com/a"}})"}) {
        make("https://shop.example.com/b", InteractionState{bytes});
        EXPECT_TRUE(view().history().empty()) << bytes;
        EXPECT_EQ(view().loads.size(), 1u) << bytes;  // it still loads its address
    }
    // Entries that are no address are left out of an otherwise readable state.
    make("https://shop.example.com/b",
         InteractionState{R"({"current":0,"history":[7,"https://shop.example.com/a",null]})"});
    // The 7 and the null are skipped, which leaves one address for the index 0 to point at.
    EXPECT_EQ(view().history(), std::vector<Url>{*Url::parse("https://shop.example.com/a")});
}

TEST_F(WebSessionTest, ReloadLoadsAnewWhenNothingWasCommittedElseAsksTheView) {
    make("https://shop.example.com/start");
    // The first load fails before any commit, so the view has no page it could reload. The session
    // must load its own current address again.
    view().failProvisionalNavigation({"NSURLErrorDomain", -1009, "offline"});
    EXPECT_EQ(session->error.get(),
              "This page could not be loaded. Check your connection and try again.");
    session->reload();
    EXPECT_FALSE(session->error->has_value());
    ASSERT_EQ(view().loads.size(), 2u);
    EXPECT_EQ(view().loads[1].url.text(), "https://shop.example.com/start");
    EXPECT_EQ(view().loads[1].timeout, 60s);
    EXPECT_EQ(view().reloads, 0);

    view().loadPage(*Url::parse("https://shop.example.com/start"));
    session->reload();
    // After a commit the view has a page, so it is asked to reload and the number of loads stays
    // at two.
    EXPECT_EQ(view().reloads, 1);
    EXPECT_EQ(view().loads.size(), 2u);
}

TEST_F(WebSessionTest, NavigateAsksThePageFirst) {
    make();
    becomeReady();
    bool cancelled = false;
    view().scriptResponder = [&](const std::string&) {
        return ScriptResult{nlohmann::json(cancelled), {}};
    };
    session->navigate("/orders?id=7");
    ASSERT_EQ(scripts().size(), 1u);
    // The path is resolved against the site before the page is asked, so its script sees the full
    // address, written as a literal with escaped slashes.
    EXPECT_EQ(scripts()[0], scriptCall(scripts::beforeNavigate,
                                       {"\"https:\\/\\/shop.example.com\\/orders?id=7\""}));
    EXPECT_EQ(view().loads.size(), 1u);  // waits for the page's answer
    loop.runUntilIdle();
    ASSERT_EQ(view().loads.size(), 2u);
    EXPECT_EQ(view().loads[1].url.text(), "https://shop.example.com/orders?id=7");
    EXPECT_EQ(view().loads[1].timeout, 60s);

    // The responder reads this flag by reference, so the page now answers true and the second
    // navigation is dropped.
    cancelled = true;
    session->navigate("/account");
    loop.runUntilIdle();
    EXPECT_EQ(view().loads.size(), 2u);
}

TEST_F(WebSessionTest, NavigateLoadsUnlessThePageAnsweredExactlyTrue) {
    make();
    // False, the string "true", the number 1, no result and a script error all let the load go
    // ahead. A page whose handler is missing or broken therefore cannot hold the user back.
    for (const auto& result :
         {ScriptResult{nlohmann::json(false), {}}, ScriptResult{nlohmann::json("true"), {}},
          ScriptResult{nlohmann::json(1), {}}, ScriptResult{std::nullopt, {}},
          ScriptResult{std::nullopt, "TypeError"}}) {
        view().scriptResponder = [result](const std::string&) { return result; };
        auto before = view().loads.size();
        session->navigate("/x");
        loop.runUntilIdle();
        EXPECT_EQ(view().loads.size(), before + 1);
    }
}

TEST_F(WebSessionTest, NavigateOutsideTheSiteChangesNothing) {
    make();
    // The crash leaves an error in place that an accepted navigation would clear. Still finding it
    // at the end shows that the refused addresses changed no state, and the empty script list
    // shows that the page was not asked.
    view().crash();
    for (const char* outside : {"https://other.example.net/", "http://shop.example.com/", "a b"}) {
        session->navigate(outside);
    }
    loop.runUntilIdle();
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(session->error->has_value());  // not even the error is cleared
}

TEST_F(WebSessionTest, PullToRefreshReloadsOnlyWhenThePageIsAtItsTop) {
    make();
    becomeReady();
    // The session relies on the page's last report of its scroll position. While that says the
    // page is not at its top, a pull ends at once without a reload.
    send("scrollState", {{"atTop", false}});
    view().pullToRefresh();
    EXPECT_FALSE(view().refreshing);
    EXPECT_EQ(view().reloads, 0);
    send("scrollState", {{"atTop", true}});
    view().pullToRefresh();
    EXPECT_TRUE(view().refreshing);
    EXPECT_EQ(view().reloads, 1);
    // The spinner runs until the reload's navigation finishes, not just until the reload has been
    // asked for.
    view().finishNavigation();
    EXPECT_FALSE(view().refreshing);
}

TEST_F(WebSessionTest, InactiveOrLocationOffEndsTheLocationRequests) {
    make();
    becomeReady();
    send("location", {{"id", 1}, {"watch", true}});
    // A watching request has to be answered when it is ended, or the page would go on waiting for
    // positions. The reply carries the request's id, so the page can tell which one is over.
    session->setInteractive(false);
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_EQ(
        scripts()[0],
        "if(window.__tavrinLocationReply)window.__tavrinLocationReply(1,{\"error\":{\"code\":2,"
        "\"message\":\"Location is unavailable while this screen is inactive.\"}})");
    // The session must be in front again before the second request. Otherwise that request would
    // meet the inactive state instead of the switched-off feature.
    session->setInteractive(true);
    send("location", {{"id", 2}});
    auto off = config;
    off.features.enableLocation = false;
    session->setConfig(off);
    ASSERT_EQ(scripts().size(), 2u);
    EXPECT_EQ(
        scripts()[1],
        "if(window.__tavrinLocationReply)window.__tavrinLocationReply(2,{\"error\":{\"code\":1,"
        "\"message\":\"Location is disabled for this app.\"}})");
}

TEST_F(WebSessionTest, DisposeEndsEverything) {
    make();
    becomeReady();
    send("location", {{"id", 1}, {"watch", true}});
    view().startProvisionalNavigation();  // the new page's location requests start afresh
    send("location", {{"id", 2}, {"watch", true}});
    // Counted after the second request, so the one script that disposal adds is the ending of
    // request 2. Request 1 is no longer pending by then and gets nothing more.
    auto before = scripts().size();
    session->dispose();
    EXPECT_EQ(scripts().size(), before + 1);
    EXPECT_EQ(view().stops, 1);
    EXPECT_EQ(view().configuration().scriptMessageHandlers.count("TavrinWeb"), 0u);
    EXPECT_FALSE(view().hasDelegate());
    EXPECT_TRUE(view().removedFromSuperview);
    loop.advance(1min);
    EXPECT_FALSE(session->error->has_value());  // the deadline went with it
    // The view can outlive the session's interest in it. This change must not arrive, so progress
    // keeps the 0 set by the last navigation start.
    view().setProgress(0.9);
    loop.runUntilIdle();
    EXPECT_EQ(*session->progress, 0.0);
}

TEST_F(WebSessionTest, ADisposedSessionDoesNothingEvenWhileStillHeld) {
    make();
    becomeReady();
    session->navigate("/later");  // waits for the page's answer
    // Disposal comes while the page's answer is still outstanding. The answer arrives when the
    // loop runs and must not start a load.
    session->dispose();
    loop.runUntilIdle();
    EXPECT_EQ(view().loads.size(), 1u);
    const auto scriptsBefore = scripts().size();
    // The test still holds the session, so these calls reach a live object. Each has to notice the
    // disposal and return without touching the view or the page.
    session->navigate("/again");
    session->reload();
    session->refreshPage();
    loop.runUntilIdle();
    EXPECT_EQ(view().loads.size(), 1u);
    EXPECT_EQ(view().reloads, 0);
    EXPECT_EQ(scripts().size(), scriptsBefore);
}

TEST_F(WebSessionTest, DeferredWorkDoesNothingOnceTheSessionIsGone) {
    make();
    view().startProvisionalNavigation();
    session->navigate("/later");
    // The weak pointer shows whether anything else keeps the session alive. A timer or a waiting
    // script answer that held a shared pointer would make the expiry check fail.
    std::weak_ptr<WebSession> watch = session;
    // Taken while the session exists, because the view is still used after the session is gone.
    auto& webView = view();
    session.reset();
    EXPECT_TRUE(watch.expired());
    // Lets both the armed deadline and the waiting navigation come due with no session behind
    // them. The message and the progress change below do the same for the view's callbacks.
    loop.advance(1min);
    webView.postMessage(R"({"version":1,"type":"ready"})", top());
    webView.setProgress(0.5);
    loop.runUntilIdle();
    EXPECT_EQ(webView.loads.size(), 1u);
}

}  // namespace
}  // namespace tavrin
