/*
 * Checks how AppConfig turns JSON text into a record and back, without files or a network.
 * Accepted documents mostly go through decoded(), which reports a failure and still returns a
 * record, while refused ones are compared with the exact reason in a table. The encoding tests fix
 * the exact text and then show that decoding it gives an equal record. Much of this leans on the
 * equality operator, so the last test changes a record in one place at a time and expects each
 * change to be noticed.
 */
#include <gtest/gtest.h>

#include "src/config/AppConfig.h"
#include "tests/support/CaseNames.h"

namespace tavrin {
namespace {

// Falls back to a default record when decoding fails, so the caller's remaining checks still run,
// with the failure and its reason already reported.
AppConfig decoded(std::string_view json) {
    std::string error;
    auto config = AppConfig::decode(json, &error);
    EXPECT_TRUE(config.has_value()) << json << ": " << error;
    return config.value_or(AppConfig());
}

// targetUrl is the one required key; this fixes what each of the others becomes when it is left
// out.
TEST(AppConfigDecoding, OnlyTargetUrlGivesEveryDefault) {
    auto config = decoded(R"({"targetUrl":"https://example.com"})");
    EXPECT_EQ(config.targetUrl, "https://example.com");
    EXPECT_FALSE(config.startUrl.has_value());
    EXPECT_FALSE(config.appModeEnabled);
    // The default for a decoded document. A record built with AppConfig(address) has #008000
    // instead, as a later test checks, so the two must not be merged.
    EXPECT_EQ(config.primaryColor, "#0F9B9B");
    EXPECT_EQ(config.secondaryColor, "#FFFFFF");
    EXPECT_FALSE(config.splashLogoUrl.has_value());
    EXPECT_FALSE(config.splashImageUrl.has_value());
    EXPECT_FALSE(config.userAgentSuffix.has_value());
    EXPECT_EQ(config.features, AppFeatures());
    EXPECT_FALSE(config.features.enablePushNotifications || config.features.enableBiometrics ||
                 config.features.enableLocation || config.features.showBottomNav);
    EXPECT_EQ(config.features.screenOrientation, "portrait");
    EXPECT_TRUE(config.features.navigationTabs.empty());
    EXPECT_TRUE(config.features.hiddenNavPaths.empty());
}

// No value here equals its default, so a key that is not read shows up as a difference. The extra
// keys at the top level, in features and inside a tab must be skipped without an error.
TEST(AppConfigDecoding, ReadsEveryKey) {
    auto config = decoded(R"({
        "startUrl": "/start", "appModeEnabled": true, "targetUrl": "https://example.com",
        "primaryColor": "#112233", "secondaryColor": "#445566",
        "splashLogoUrl": "https://example.com/logo.png", "splashImageUrl": "https://example.com/s.png",
        "userAgentSuffix": "TavrinApp/1", "unknownKey": [1, 2, 3],
        "features": {
            "enablePushNotifications": true, "enableBiometrics": true, "enableLocation": true,
            "showBottomNav": true, "screenOrientation": "landscape", "extra": null,
            "navigationTabs": [{"label": "Home", "icon": "house", "path": "/", "badge": 3}],
            "hiddenNavPaths": ["/checkout", "/login"]
        }})");
    AppConfig expected;
    expected.startUrl = "/start";
    expected.appModeEnabled = true;
    expected.targetUrl = "https://example.com";
    expected.primaryColor = "#112233";
    expected.secondaryColor = "#445566";
    expected.splashLogoUrl = "https://example.com/logo.png";
    expected.splashImageUrl = "https://example.com/s.png";
    expected.userAgentSuffix = "TavrinApp/1";
    // The braces fill the fields by position, so reordering the members of AppFeatures would
    // change what this list means.
    expected.features = {
        true, true, true, true, "landscape", {{"Home", "house", "/"}}, {"/checkout", "/login"}};
    EXPECT_EQ(config, expected);
}

// A null for an optional key, for features as a whole or for a list inside it must give the same
// record as leaving it out. For targetUrl null is an error, which the failure table covers.
TEST(AppConfigDecoding, MissingAndNullMeanTheSame) {
    const auto plain = decoded(R"({"targetUrl":"t"})");
    for (
        const char* json : {
            R"({"targetUrl":"t","startUrl":null})",
            R"({"targetUrl":"t","features":{}})",
            R"({"targetUrl":"t","features":null})",
            R"({"targetUrl":"t","primaryColor":null,"secondaryColor":null,"appModeEnabled":null})",
            R"({"targetUrl":"t","features":{"navigationTabs":null,"hiddenNavPaths":null,"showBottomNav":null}})",
        }) {
        EXPECT_EQ(decoded(json), plain) << json;
    }
}

// Decoding checks types only: an empty address, a colour that is none and surrounding spaces all
// pass unchanged. Judging the values is left to the callers; ApiService, for one, refuses an empty
// site address from the server.
TEST(AppConfigDecoding, TakesStringsAsTheyAre) {
    auto config = decoded(R"({"targetUrl":"","primaryColor":"  not a colour ","startUrl":" /x "})");
    EXPECT_EQ(config.targetUrl, "");
    EXPECT_EQ(config.primaryColor, "  not a colour ");
    EXPECT_EQ(config.startUrl, " /x ");
}

// Tabs are neither merged nor reordered, even when they are equal or share an id.
TEST(AppConfigDecoding, KeepsDuplicateTabs) {
    auto config = decoded(R"({"targetUrl":"t","features":{"navigationTabs":[
        {"label":"A","icon":"i","path":"/b"},{"label":"A/","icon":"j","path":"b"},
        {"label":"A","icon":"i","path":"/b"}]}})");
    ASSERT_EQ(config.features.navigationTabs.size(), 3u);
    // The id is the label followed by the path with one slash between: "A" with "/b" and "A/" with
    // "b" both give "A/b". Different tabs can thus share an id, so it cannot serve as a unique
    // key.
    EXPECT_EQ(config.features.navigationTabs[0].id(), "A/b");
    EXPECT_EQ(config.features.navigationTabs[1].id(), "A/b");
    EXPECT_EQ(config.features.navigationTabs[0], config.features.navigationTabs[2]);
    EXPECT_NE(config.features.navigationTabs[0], config.features.navigationTabs[1]);
}

// A document that must be refused and the full text of the reason.
struct FailureCase {
    const char* json;
    const char* reason;
    // googletest finds this by argument-dependent lookup and prints the document; without it a
    // failure would show the raw bytes of the two pointers.
    friend void PrintTo(const FailureCase& c, std::ostream* out) {
        *out << testing::PrintToString(std::string(c.json));
    }
};

class AppConfigDecodingFailure : public testing::TestWithParam<FailureCase> {};

// The reason is compared in full, so rewording a message or changing the path it names, such as
// features.navigationTabs[1].icon, breaks these cases.
TEST_P(AppConfigDecodingFailure, GivesNoRecordAndNamesTheReason) {
    std::string error;
    EXPECT_FALSE(AppConfig::decode(GetParam().json, &error).has_value()) << GetParam().json;
    EXPECT_EQ(error, GetParam().reason);
}

// Byte positions count from 1, and text that ends too soon is reported one past its end:
// {"targetUrl":"t" has 16 bytes, so the error is at 17. For the bytes ed a0 80, an encoded
// surrogate, the error falls on a0, the 16th byte, since ed alone could begin a valid character. A
// number out of range comes before the other checks: {"targetUrl":1e400} is not reported as a
// wrong type, nor is the last document reported for its lack of targetUrl.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppConfigDecodingFailure,
    testing::Values(
        FailureCase{R"({})", R"("targetUrl" is required)"},
        FailureCase{R"({"targetUrl":null})", R"("targetUrl" is required)"},
        FailureCase{R"({"targetUrl":42})", R"("targetUrl" must be a string)"},
        FailureCase{R"({"targetUrl":"t","startUrl":false})", R"("startUrl" must be a string)"},
        FailureCase{R"({"targetUrl":"t","appModeEnabled":"true"})",
                    R"("appModeEnabled" must be a boolean)"},
        FailureCase{R"({"targetUrl":"t","appModeEnabled":0})",
                    R"("appModeEnabled" must be a boolean)"},
        FailureCase{R"({"targetUrl":"t","primaryColor":255})",
                    R"("primaryColor" must be a string)"},
        FailureCase{R"({"targetUrl":"t","userAgentSuffix":["x"]})",
                    R"("userAgentSuffix" must be a string)"},
        FailureCase{R"({"targetUrl":"t","features":[]})", R"("features" must be an object)"},
        FailureCase{R"({"targetUrl":"t","features":{"showBottomNav":1}})",
                    R"("features.showBottomNav" must be a boolean)"},
        FailureCase{R"({"targetUrl":"t","features":{"enableLocation":"yes"}})",
                    R"("features.enableLocation" must be a boolean)"},
        FailureCase{R"({"targetUrl":"t","features":{"screenOrientation":1}})",
                    R"("features.screenOrientation" must be a string)"},
        FailureCase{R"({"targetUrl":"t","features":{"navigationTabs":{}}})",
                    R"("features.navigationTabs" must be an array)"},
        FailureCase{R"({"targetUrl":"t","features":{"navigationTabs":["x"]}})",
                    R"("features.navigationTabs[0]" must be an object)"},
        FailureCase{R"({"targetUrl":"t","features":{"navigationTabs":[
                        {"label":"A","icon":"a","path":"/a"},{"label":"B","path":"/b"}]}})",
                    R"("features.navigationTabs[1].icon" is required)"},
        FailureCase{
            R"({"targetUrl":"t","features":{"navigationTabs":[{"label":"A","icon":"a","path":null}]}})",
            R"("features.navigationTabs[0].path" is required)"},
        FailureCase{
            R"({"targetUrl":"t","features":{"navigationTabs":[{"label":1,"icon":"a","path":"/"}]}})",
            R"("features.navigationTabs[0].label" must be a string)"},
        FailureCase{R"({"targetUrl":"t","features":{"hiddenNavPaths":"/x"}})",
                    R"("features.hiddenNavPaths" must be an array)"},
        FailureCase{R"({"targetUrl":"t","features":{"hiddenNavPaths":["/x",null]}})",
                    R"("features.hiddenNavPaths[1]" must be a string)"},
        FailureCase{R"([{"targetUrl":"t"}])", "the document must be a JSON object"},
        FailureCase{R"("https://example.com")", "the document must be a JSON object"},
        FailureCase{"null", "the document must be a JSON object"},
        FailureCase{"", "not valid JSON (at byte 1)"},
        FailureCase{R"({"targetUrl":"t")", "not valid JSON (at byte 17)"},
        FailureCase{R"({"targetUrl":"t"} {})", "not valid JSON (at byte 19)"},
        FailureCase{"{\"targetUrl\":\"\xff\"}", "not valid JSON (at byte 15)"},
        FailureCase{"{\"targetUrl\":\"\xed\xa0\x80\"}", "not valid JSON (at byte 16)"},
        // Beyond the range of a double, wherever it stands, also under keys nobody reads.
        FailureCase{R"({"targetUrl":"https://a.example","x":1e999})", "a number is out of range"},
        FailureCase{R"({"targetUrl":"t","features":{"unknown":[-1e309]}})",
                    "a number is out of range"},
        FailureCase{R"({"targetUrl":1e400})", "a number is out of range"},
        FailureCase{R"({"x":{"y":[1.8e308]}})", "a number is out of range"}),
    test::CaseName());

// The counterpart to the out-of-range cases: the largest finite double, a large negative number, a
// value so small that it rounds to zero and an integer too long for 64 bits. Only overflow to
// infinity makes a document unreadable, not loss of precision.
TEST(AppConfigDecoding, AcceptsNumbersAtTheEdgesOfTheRangeUnderIgnoredKeys) {
    for (const char* number :
         {"1.7976931348623157e308", "-1e308", "1e-999", "123456789012345678901234567890"}) {
        auto text = std::string(R"({"targetUrl":"t","x":[)") + number + "]}";
        EXPECT_TRUE(AppConfig::decode(text).has_value()) << text;
    }
}

// Covers deep nesting and great length. Code that called itself once per level could run out of
// stack here and crash the whole test program, not just fail a check.
TEST(AppConfigDecoding, SurvivesHostileDocuments) {
    std::string deep(100'000, '[');
    deep += std::string(100'000, ']');
    // The brackets are balanced, but the outermost value is an array, so the document is refused.
    EXPECT_FALSE(AppConfig::decode(deep).has_value());
    std::string deepInside =
        R"({"targetUrl":"t","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // The same nesting under an ignored key must be accepted, so a fixed limit on depth would fail
    // here.
    EXPECT_TRUE(AppConfig::decode(deepInside).has_value());
    // The text has 21 + 200000 + 1 = 200022 bytes, so half of it ends after 99990 opening brackets
    // with none of them closed.
    std::string truncated = deepInside.substr(0, deepInside.size() / 2);
    EXPECT_FALSE(AppConfig::decode(truncated).has_value());

    std::string many = R"({"targetUrl":"t","features":{"hiddenNavPaths":[)";
    // Builds "/p0","/p1" and so on; the comma goes before each entry but the first, since JSON
    // allows none at the end.
    for (int i = 0; i < 100'000; ++i)
        many += (i ? ",\"/p" : "\"/p") + std::to_string(i) + "\"";
    many += "]}}";
    auto config = AppConfig::decode(many);
    ASSERT_TRUE(config.has_value());
    // Every path is kept: the list has no upper limit below this size.
    EXPECT_EQ(config->features.hiddenNavPaths.size(), 100'000u);
}

// Compares the whole text, so the order of the keys is fixed too. The optional strings without a
// value are left out, while empty lists are still written as [].
TEST(AppConfigEncoding, WritesEveryFieldAndLeavesOutAbsentOnes) {
    AppConfig config("https://example.com");
    EXPECT_EQ(
        config.encode(),
        R"({"appModeEnabled":false,"targetUrl":"https://example.com","primaryColor":"#008000",)"
        R"("secondaryColor":"#FFFFFF","features":{"enablePushNotifications":false,)"
        R"("enableBiometrics":false,"enableLocation":false,"showBottomNav":false,)"
        R"("screenOrientation":"portrait","navigationTabs":[],"hiddenNavPaths":[]}})");
}

// The sample holds what is easily lost on the way: quotes, a backslash, characters of two, three
// and four bytes, a tab that occurs twice and an empty path.
TEST(AppConfigEncoding, RoundTripsToAnEqualRecord) {
    AppConfig full;
    full.startUrl = "/start?x=\"quoted\"";
    full.appModeEnabled = true;
    full.targetUrl = "https://example.com/caf\xC3\xA9";
    full.primaryColor = "#80FF0000";
    // Present but empty, which must not come back as absent.
    full.splashLogoUrl = "";
    full.splashImageUrl = "https://example.com/s.png";
    full.userAgentSuffix = "App \\ 1 \xF0\x9F\x98\x80 \u2028";
    full.features = {
        true,      false,
        true,      false,
        "auto",    {{"A", "a", "/a"}, {"B", "b", "https://example.com/b"}, {"A", "a", "/a"}},
        {"/x", ""}};
    for (const auto& config : {AppConfig(), AppConfig("https://example.com"), full}) {
        auto encoded = config.encode();
        // Stops here when encoding fails, because the next line dereferences the result.
        ASSERT_TRUE(encoded.has_value());
        auto decodedBack = AppConfig::decode(*encoded);
        ASSERT_TRUE(decodedBack.has_value()) << *encoded;
        EXPECT_EQ(*decodedBack, config) << *encoded;
    }
    // Looks at the text itself: an absent value leaves no key behind, not even one with null,
    // while an empty string is written out.
    EXPECT_EQ(AppConfig("t").encode()->find("startUrl"), std::string::npos);
    EXPECT_NE(full.encode()->find(R"("splashLogoUrl":"")"), std::string::npos);
}

// The byte ff cannot occur in UTF-8. The result is then nullopt, not text with the byte replaced
// or dropped, so callers must check before they use it.
TEST(AppConfigEncoding, FailsOnlyForTextThatIsNotUtf8) {
    AppConfig config("https://example.com");
    config.userAgentSuffix = "\xff";
    EXPECT_FALSE(config.encode().has_value());
}

// This is the record ApiService starts with when it finds neither a saved nor a bundled copy.
// Apart from the primary colour and the empty address it has the same values as a decoded document
// with targetUrl alone.
TEST(AppConfig, BuiltInConfigurationHasItsOwnPrimaryColour) {
    AppConfig config("");
    EXPECT_EQ(config.targetUrl, "");
    EXPECT_EQ(config.primaryColor, "#008000");
    EXPECT_EQ(config.secondaryColor, "#FFFFFF");
    EXPECT_FALSE(config.startUrl || config.splashLogoUrl || config.splashImageUrl ||
                 config.userAgentSuffix);
    EXPECT_FALSE(config.appModeEnabled);
    EXPECT_EQ(config.features, AppFeatures());
}

// A field missing from the comparison would let the other tests here pass wrongly, so each change
// is made alone. Setting an optional to "" counts as a change, because absent and empty are
// different values.
TEST(AppConfig, EqualityComparesEveryField) {
    // The base needs one tab, since one of the changes edits the icon of navigationTabs[0].
    const AppConfig base = decoded(
        R"({"targetUrl":"t","features":{"navigationTabs":[{"label":"A","icon":"a","path":"/a"}]}})");
    std::vector<std::function<void(AppConfig&)>> changes = {
        [](AppConfig& c) { c.startUrl = ""; },
        [](AppConfig& c) { c.appModeEnabled = true; },
        [](AppConfig& c) { c.targetUrl = "u"; },
        [](AppConfig& c) { c.primaryColor = "#000"; },
        [](AppConfig& c) { c.secondaryColor = "#000"; },
        [](AppConfig& c) { c.splashLogoUrl = ""; },
        [](AppConfig& c) { c.splashImageUrl = ""; },
        [](AppConfig& c) { c.userAgentSuffix = ""; },
        [](AppConfig& c) { c.features.enablePushNotifications = true; },
        [](AppConfig& c) { c.features.enableBiometrics = true; },
        [](AppConfig& c) { c.features.enableLocation = true; },
        [](AppConfig& c) { c.features.showBottomNav = true; },
        [](AppConfig& c) { c.features.screenOrientation = "auto"; },
        [](AppConfig& c) { c.features.navigationTabs[0].icon = "b"; },
        [](AppConfig& c) {
            // The added tab equals the first one, so only the length of the list tells the two
            // records apart.
            c.features.navigationTabs.push_back({"A", "a", "/a"});
        },
        [](AppConfig& c) { c.features.hiddenNavPaths = {"/a"}; },
    };
    for (std::size_t index = 0; index < changes.size(); ++index) {
        // Starts from a fresh copy each time, so an earlier change cannot hide one that goes
        // unnoticed.
        AppConfig changed = base;
        changes[index](changed);
        EXPECT_NE(changed, base) << "change " << index;
    }
}

}  // namespace
}  // namespace tavrin
