// The command line of tavrin-shell and the application id and places it derives.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ports/gtk/app/ShellOptions.h"
#include "src/app/ApplicationId.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace tavrin::gtk {

using namespace tavrin::gtk;

namespace {

using Arguments = std::vector<std::string>;

// Parses a command line expected to be good. A refusal is recorded as a test failure with its
// reason, and default options are returned, so the caller goes on instead of ending in an
// exception from std::get.
ShellOptions parsed(const Arguments& arguments) {
    auto result = ShellOptions::parse(arguments);
    if (auto* error = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "refused: " << *error;
        return {};
    }
    return std::get<ShellOptions>(result);
}

TEST(ShellOptionsTest, ReadsOptionsInBothFormsAndThePositionalArguments) {
    // Values come both as the next argument and after "=", and the two positional arguments stand
    // between options: the first is the bundle directory, the second the URL.
    auto options = parsed({"--ca-file", "ca.pem", "--screenshot=shot.png", "bundle", "--profile",
                           "p", "https://shop.example.com/x", "--print-events", "--control",
                           "--gapplication-service", "--no-screen-reads"});
    EXPECT_EQ(options.bundleDirectory, "bundle");
    EXPECT_EQ(options.url, "https://shop.example.com/x");
    EXPECT_EQ(options.caFile, "ca.pem");
    EXPECT_EQ(options.screenshot, "shot.png");
    EXPECT_EQ(options.profile, "p");
    EXPECT_TRUE(options.printEvents);
    EXPECT_TRUE(options.control);
    EXPECT_TRUE(options.service);
    EXPECT_TRUE(options.noScreenReads);

    // What is not given stays unset: the optional values are empty, not empty strings, and the
    // switches are false.
    auto plain = parsed({"bundle"});
    EXPECT_EQ(plain.bundleDirectory, "bundle");
    EXPECT_FALSE(plain.url || plain.caFile || plain.screenshot || plain.profile);
    EXPECT_FALSE(plain.printEvents || plain.control || plain.service || plain.noScreenReads);

    // After "--" everything is positional, also what looks like an option.
    auto dashed = parsed({"--", "--bundle"});
    EXPECT_EQ(dashed.bundleDirectory, "--bundle");
    // Accepted with no bundle directory, which is refused without --help.
    EXPECT_TRUE(parsed({"--help"}).help);
}

TEST(ShellOptionsTest, AnAppIdReplacesTheBundleDirectory) {
    // With an id the first positional argument is already the URL, and bundleDirectory stays
    // empty.
    auto byId = parsed({"--app-id", "com.example.Shop", "https://shop.example.com/x"});
    EXPECT_EQ(byId.appId, "com.example.Shop");
    EXPECT_EQ(byId.url, "https://shop.example.com/x");
    EXPECT_EQ(byId.bundleDirectory, "");
    EXPECT_EQ(parsed({"--app-id=com.example.Shop"}).url, std::nullopt);
}

TEST(ShellOptionsTest, RefusesBadCommandLinesWithAReason) {
    // The whole message is compared, so its wording and the option or argument it names are fixed
    // here. A bundle directory leaves room for one more argument, so the third is unexpected; with
    // --app-id the URL is the only one, so the second is. Repeating an option is refused even when
    // both values are good.
    const std::pair<Arguments, std::string> cases[] = {
        {{}, "no bundle directory given"},
        {{"--bogus", "bundle"}, "unknown option --bogus"},
        {{"-x", "bundle"}, "unknown option -x"},
        {{"bundle", "--ca-file"}, "option --ca-file needs a value"},
        {{"--profile=", "bundle"}, "option --profile needs a value"},
        {{"--screenshot", "a", "--screenshot", "b", "bundle"}, "option --screenshot given twice"},
        {{"bundle", "https://a.example", "extra"}, "unexpected argument extra"},
        {{"--app-id", "a.b", "https://a.example", "x"}, "unexpected argument x"},
        {{"--app-id", "shop"}, "--app-id: shop is not a valid application id"},
        {{"--app-id", "a.b", "--app-id", "a.c"}, "option --app-id given twice"},
    };
    for (const auto& [arguments, reason] : cases) {
        auto result = ShellOptions::parse(arguments);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << reason;
        EXPECT_EQ(std::get<std::string>(result), reason);
    }
}

TEST(ShellOptionsTest, ApplicationIdsFollowTheDBusRules) {
    // At least two parts joined by dots, each made of ASCII letters, digits, "_" and "-" and not
    // starting with a digit.
    for (const char* valid : {"app.tavrin.Demo", "a.b", "org.example.my_app-2", "A_.b-c.D9"})
        EXPECT_TRUE(validApplicationId(valid)) << valid;
    // In order: empty, a single part, an empty part at the start, the end and the middle, a part
    // starting with a digit, then a space, a slash and a letter outside ASCII.
    for (const char* invalid :
         {"", "demo", ".a.b", "a.b.", "a..b", "a.9b", "a.b c", "a.b/c", "a.b\xc3\xa9"})
        EXPECT_FALSE(validApplicationId(invalid)) << invalid;
    // 2 + 255 = 257 characters, over the 255 that D-Bus allows for a name.
    EXPECT_FALSE(validApplicationId("a." + std::string(255, 'b')));
}

class AppIdentityTest : public testing::Test {
protected:
    // Fills the options directly, so these tests do not depend on the parser. The result holds
    // either the identity or the reason for refusing the bundle.
    std::variant<AppIdentity, std::string> resolve(
        const std::filesystem::path& directory, std::optional<std::filesystem::path> profile = {}) {
        ShellOptions options;
        options.bundleDirectory = directory;
        options.profile = std::move(profile);
        return AppIdentity::resolve(options);
    }
    test::TempDir temp;
};

TEST_F(AppIdentityTest, TakesTheIdFromInfoJsonAndThePlacesFromXdg) {
    temp.write("b/Info.json", R"({"APP_ID": "com.example.Shop", "API_BASE_URL": "https://x"})");
    // The three base directories are different, so a place taken from the wrong variable would
    // show.
    test::ScopedEnvironment config("XDG_CONFIG_HOME", (temp / "config").string());
    test::ScopedEnvironment data("XDG_DATA_HOME", (temp / "data").string());
    test::ScopedEnvironment cache("XDG_CACHE_HOME", (temp / "cache").string());
    auto result = resolve(temp / "b");
    // The streamed message is evaluated only when the check fails, which is when the result does
    // hold a string.
    ASSERT_TRUE(std::holds_alternative<AppIdentity>(result)) << std::get<std::string>(result);
    const auto& identity = std::get<AppIdentity>(result);
    EXPECT_EQ(identity.appId, "com.example.Shop");
    EXPECT_EQ(identity.configDirectory, temp / "config" / "com.example.Shop");
    EXPECT_EQ(identity.dataDirectory, temp / "data" / "com.example.Shop");
    EXPECT_EQ(identity.cacheDirectory, temp / "cache" / "com.example.Shop");

    // A profile takes the place of the XDG directories though they are still set. Its
    // subdirectories have fixed names without the application id, and the id itself does not
    // change.
    auto profiled = std::get<AppIdentity>(resolve(temp / "b", temp / "profile"));
    EXPECT_EQ(profiled.appId, "com.example.Shop");
    EXPECT_EQ(profiled.configDirectory, temp / "profile" / "config");
    EXPECT_EQ(profiled.dataDirectory, temp / "profile" / "data");
    EXPECT_EQ(profiled.cacheDirectory, temp / "profile" / "cache");
}

TEST_F(AppIdentityTest, DerivesAValidDistinctIdWhenInfoJsonNamesNone) {
    // Two bundles with the same directory name under different parents. The name starts with a
    // digit and has spaces and "!", none of which an id part may have as they stand.
    temp.write("one/9 my shop!/Info.json", R"({"API_BASE_URL": "https://x"})");
    temp.write("two/9 my shop!/Info.json", "{}");
    // A directory without any Info.json is accepted too and gets a derived id.
    std::filesystem::create_directories(temp / "bare");
    auto first = std::get<AppIdentity>(resolve(temp / "one" / "9 my shop!")).appId;
    // The same directory written with a "." in its path must give the same id, or the app would
    // lose its stored files when started by another spelling.
    auto again = std::get<AppIdentity>(resolve(temp / "one" / "." / "9 my shop!")).appId;
    auto second = std::get<AppIdentity>(resolve(temp / "two" / "9 my shop!")).appId;
    auto bare = std::get<AppIdentity>(resolve(temp / "bare")).appId;
    for (const auto& id : {first, second, bare})
        EXPECT_TRUE(validApplicationId(id)) << id;
    // "9 my shop!" becomes "_9_my_shop_": an underscore goes before the leading digit, and each
    // space and the "!" turn into one. One more underscore follows, and then a part not compared
    // here because it varies with the bundle.
    EXPECT_TRUE(first.starts_with("app.tavrin.shell._9_my_shop__")) << first;
    EXPECT_EQ(first, again);
    // The directory name alone does not decide the id, so two such bundles do not share their
    // places.
    EXPECT_NE(first, second);
}

TEST_F(AppIdentityTest, RefusesBadBundles) {
    // A plain file where a directory is expected is reported like a missing one.
    temp.write("file", "x");
    temp.write("notjson/Info.json", "{nope");
    temp.write("array/Info.json", "[1]");
    temp.write("badid/Info.json", R"({"APP_ID": "not an id"})");
    // An APP_ID that is present but not a string is refused; only a missing one leads to a derived
    // id.
    temp.write("numberid/Info.json", R"({"APP_ID": 7})");
    const std::pair<std::string, std::string> cases[] = {
        {"missing", "does not exist"},
        {"file", "does not exist"},
        {"notjson", "is not a JSON object"},
        {"array", "is not a JSON object"},
        {"badid", "is not a valid application id"},
        {"numberid", "is not a valid application id"},
    };
    for (const auto& [name, reason] : cases) {
        auto result = resolve(temp / name);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << name;
        // Searches for the reason inside the message, which may say more around it.
        EXPECT_NE(std::get<std::string>(result).find(reason), std::string::npos)
            << name << ": " << std::get<std::string>(result);
    }
}

}  // namespace
}  // namespace tavrin::gtk
