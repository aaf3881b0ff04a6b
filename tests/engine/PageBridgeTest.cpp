// The engine-independent parts of the page bridge and frame attribution; no display needed.
#include <gtest/gtest.h>

#include "ports/gtk/engine/FrameAttribution.h"
#include "ports/gtk/engine/PageBridge.h"
#include "ports/gtk/engine/TopFrameNavigations.h"

namespace tavrin {

using namespace tavrin::gtk;

namespace {

// Checks three pieces that work on plain values. PageBridge turns serialized origins and JSON
// messages into origins, frames and bodies; FrameAttribution decides which frame a request is
// credited to; TopFrameNavigations matches an action's address against addresses reported earlier.
// The last two carry state from call to call, so the order in their tests matters: a commit before
// a sub-frame load, a report before its claim.
TEST(PageBridge, OriginsAreReadAsTheEngineSerialisesThem) {
    struct Case {
        const char* serialized;
        SecurityOrigin expected;
    };
    // Port 0 means the scheme's default port: 443 with https and 80 with http both become 0, while
    // 8443 is kept. Hosts are compared in lower case. Text that is not an origin gives the same
    // empty value as an opaque origin, so callers see one form of "unknown".
    const Case cases[] = {
        {"https://site.localhost", {"https", "site.localhost", 0}},
        {"https://site.localhost:8443", {"https", "site.localhost", 8443}},
        {"https://Site.Localhost:443", {"https", "site.localhost", 0}},
        {"http://site.localhost", {"http", "site.localhost", 0}},
        {"http://site.localhost:80", {"http", "site.localhost", 0}},
        {"null", {}},  // an opaque origin
        {"", {}},
        {"not an origin", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serialized);
        const auto origin = PageBridge::origin(c.serialized);
        EXPECT_EQ(origin.protocol, c.expected.protocol);
        EXPECT_EQ(origin.host, c.expected.host);
        EXPECT_EQ(origin.port, c.expected.port);
    }
}

TEST(PageBridge, DecodesOnlyTheListenersFormAndKeepsTheBodyAsGiven) {
    // The body is a JSON string whose content happens to be JSON too. It must stay a string and
    // not be parsed a second time.
    auto message = PageBridge::decode(
        R"({"handler":"TavrinWeb","mainFrame":true,"origin":"https://site.localhost:8443",)"
        R"("body":"{\"version\":1}"})");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->frame.isMainFrame);
    EXPECT_EQ(message->frame.securityOrigin.host, "site.localhost");
    EXPECT_EQ(message->frame.securityOrigin.port, 8443);
    EXPECT_EQ(message->body, "{\"version\":1}");

    // This message has no handler key and still decodes, so only mainFrame and origin are needed
    // to identify the frame. The body is an object here and stays one.
    auto sub =
        PageBridge::decode(R"({"mainFrame":false,"origin":"https://a.example","body":{"x":1}})");
    ASSERT_TRUE(sub);
    EXPECT_FALSE(sub->frame.isMainFrame);
    EXPECT_EQ(sub->body, nlohmann::json({{"x", 1}}));

    // Each input breaks one rule: no JSON at all, an array instead of an object, no keys,
    // mainFrame as a string, origin missing, origin as a number. All of them must end in an empty
    // result and not in an exception.
    for (const char* bad : {"", "[]", "{}", R"({"mainFrame":"yes","origin":"https://a"})",
                            R"({"mainFrame":true})", R"({"mainFrame":true,"origin":1})"}) {
        EXPECT_FALSE(PageBridge::decode(bad)) << bad;
    }
}

TEST(FrameAttribution, CreditsTheMainFrameOnlyWhileNoSubFrameCouldBeTheRequester) {
    FrameAttribution attribution;
    EXPECT_FALSE(attribution.requester().isMainFrame) << "nothing committed yet";

    attribution.mainFrameCommitted(SecurityOrigin{"https", "site.localhost", 0});
    auto frame = attribution.requester();
    EXPECT_TRUE(frame.isMainFrame);
    EXPECT_EQ(frame.securityOrigin.host, "site.localhost");

    // One sub-frame is enough to withdraw the credit, since the request could now come from either
    // frame. The answer then is a non-main frame with an empty origin, not a guess at the main
    // one.
    attribution.subFrameLoaded();
    frame = attribution.requester();
    EXPECT_FALSE(frame.isMainFrame);
    EXPECT_TRUE(frame.securityOrigin.host.empty());

    // A new document starts without frames.
    attribution.mainFrameCommitted(SecurityOrigin{"https", "site.localhost", 0});
    EXPECT_TRUE(attribution.requester().isMainFrame);
    // A commit without a known origin leaves nobody to credit, even though the new document has no
    // sub-frames.
    attribution.mainFrameCommitted(std::nullopt);
    EXPECT_FALSE(attribution.requester().isMainFrame);
}

TEST(TopFrameNavigations, AnActionIsTheTopFramesOnlyWhenItReportedThatAddress) {
    struct Case {
        const char* reported;
        bool anyQuery;
        const char* action;
        bool claimed;
    };
    // Addresses are compared without their fragment, but scheme, host, port and path must agree in
    // full: /page does not claim /pages, and port 8443 does not match the default port. The query
    // counts too unless anyQuery is set; then /search?old=1 and /search?q=a both compare as
    // /search, and a missing query matches as well.
    const Case cases[] = {
        {"https://other.localhost/page", false, "https://other.localhost/page", true},
        // The fragment may or may not reach the request.
        {"https://other.localhost/page#top", false, "https://other.localhost/page", true},
        {"https://other.localhost/page", false, "https://other.localhost/page#x", true},
        {"https://other.localhost/page", false, "https://other.localhost/page?x=1", false},
        {"https://other.localhost/page", false, "https://other.localhost/pages", false},
        {"https://other.localhost/page", false, "https://other.localhost:8443/page", false},
        {"tel:+15550100", false, "tel:+15550100", true},
        {"tel:+15550100", false, "tel:+15550101", false},
        // A form sent with GET carries its fields in the query.
        {"https://other.localhost/search?old=1", true, "https://other.localhost/search?q=a", true},
        {"https://other.localhost/search", true, "https://other.localhost/search", true},
        {"https://other.localhost/search", true, "https://other.localhost/find?q=a", false},
    };
    for (const auto& [reported, anyQuery, action, claimed] : cases) {
        SCOPED_TRACE(std::string(reported) + " / " + action);
        // A fresh object for each row, so that an unclaimed report from one row cannot satisfy the
        // next.
        TopFrameNavigations navigations;
        navigations.reported(reported, anyQuery);
        EXPECT_EQ(navigations.claim(action), claimed);
        // Holds for every row: a match has been used up by the first claim, and a mismatch does
        // not start matching when it is asked again.
        EXPECT_FALSE(navigations.claim(action)) << "a report is used once";
    }
}

TEST(TopFrameNavigations, ReportsGoWithANewDocumentOrWhenTooManyWait) {
    TopFrameNavigations navigations;
    // The same address is reported twice so that a report can still be waiting after the first
    // claim. The refusal after clear then comes from clear and not from the claim.
    navigations.reported("tel:1", false);
    navigations.reported("tel:1", false);
    EXPECT_TRUE(navigations.claim("tel:1"));
    navigations.clear();
    EXPECT_FALSE(navigations.claim("tel:1"));

    // The <= is deliberate: it makes capacity + 1 reports, one more than can wait. With a capacity
    // of 4, tel:0 to tel:4 would be five reports, and tel:0 would have to go while tel:1 and tel:4
    // stay.
    for (std::size_t i = 0; i <= TopFrameNavigations::capacity; ++i)
        navigations.reported("tel:" + std::to_string(i), false);
    EXPECT_FALSE(navigations.claim("tel:0")) << "the oldest went";
    EXPECT_TRUE(navigations.claim("tel:1"));
    EXPECT_TRUE(navigations.claim("tel:" + std::to_string(TopFrameNavigations::capacity)));
}

}  // namespace
}  // namespace tavrin
