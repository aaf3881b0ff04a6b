// The command-line tool as a site owner runs it: arguments in, text and exit status out.
#include <gtest/gtest.h>

#include "ports/posix/FileUserDefaults.h"
#include "src/config/AppConfig.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin {

using namespace tavrin::posix;

namespace {

using test::ProcessResult;

// Runs the built tool as a separate process and returns its exit status and both output streams,
// so the tests see what a shell would see. `input` is what the tool can read from standard input.
ProcessResult tavrin(const std::vector<std::string>& arguments, const std::string& input = "") {
    return test::runProcess(TAVRIN_TOOL_PATH, arguments, input);
}

// Compares all three results exactly: status 1, nothing on standard output, one prefixed line on
// standard error. The checks are EXPECT ones, so a wrong case in a table is recorded and the loop
// goes on to the next.
void expectFailure(const ProcessResult& result, const std::string& message) {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: " + message + "\n");
}

class TavrinTool : public testing::Test {
protected:
    // Returns the path as a string, the form an argument list needs.
    std::string file(const std::string& name, const std::string& bytes) {
        return directory.write(name, bytes).string();
    }

    test::TempDir directory;
};

TEST_F(TavrinTool, CheckPrintsTheConfigurationReencoded) {
    // The value expected below is never given the key `unknown`, so the comparison also shows that
    // such keys are dropped from the output.
    const std::string path =
        file("config.json", R"({"targetUrl":"https://shop.example.com","unknown":1,
        "features":{"navigationTabs":[{"label":"Home","icon":"house","path":"/"}]}})");
    auto result = tavrin({"config", "check", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Built field by field rather than decoded from the file, so a decoding error cannot hide on
    // both sides of the comparison. The document names no colour, so #0F9B9B is what decoding has
    // to fill in.
    AppConfig expected("https://shop.example.com");
    expected.primaryColor = "#0F9B9B";
    expected.features.navigationTabs = {{"Home", "house", "/"}};
    EXPECT_EQ(result.out, *expected.encode() + "\n");
}

TEST_F(TavrinTool, CheckNamesWhatIsWrong) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    // Byte positions count from one. In the 0xFF case the brace is byte 1, the quoted key takes
    // bytes 2 to 12, the colon is 13 and the opening quote 14, so the bad byte is 15. The 200,000
    // brackets are followed by the end of input at 200,001, which must be reported, not crash on
    // the nesting. 1e999 and -1e309 lie beyond a double's range of about 1.8e308 and are refused
    // even under a key named `x`.
    for (const auto& [bytes, message] : {
             Case{R"({"targetUrl":"t","features":{"showBottomNav":1}})",
                  R"("features.showBottomNav" must be a boolean)"},
             Case{R"({"features":{}})", R"("targetUrl" is required)"},
             Case{"[]", "the document must be a JSON object"},
             Case{"{\"targetUrl\":\"\xff\"}", "not valid JSON (at byte 15)"},
             Case{std::string(200'000, '['), "not valid JSON (at byte 200001)"},
             Case{R"({"targetUrl":"https://a.example","x":1e999})", "a number is out of range"},
             Case{R"({"targetUrl":"https://a.example","features":{"x":-1e309}})",
                  "a number is out of range"},
         }) {
        expectFailure(tavrin({"config", "check", file("bad.json", bytes)}), message);
    }
    // Failures to read name the path, and a directory gets a reason of its own instead of passing
    // for an empty or malformed document.
    expectFailure(tavrin({"config", "check", (directory / "missing.json").string()}),
                  "cannot read " + (directory / "missing.json").string());
    expectFailure(tavrin({"config", "check", directory.path().string()}),
                  "cannot read " + directory.path().string() + ": it is a directory");
}

TEST_F(TavrinTool, TabsListsUsableTabsAndTheHomeKey) {
    // "Again" repeats the address of "Shop" and "Out" leads to another host, so neither may be
    // listed. The start address /shop/item is no tab itself; the home key is /shop, the tab above
    // it, although / would also be a prefix.
    const std::string path =
        file("config.json", R"({"targetUrl":"https://shop.example.com","startUrl":"/shop/item",
        "features":{"navigationTabs":[
            {"label":"Home","icon":"house","path":"/"},{"label":"Shop","icon":"bag","path":"/shop"},
            {"label":"Again","icon":"bag","path":"/shop"},{"label":"Out","icon":"x","path":"https://other.com/"},
            {"label":"Help","icon":"help","path":"help?topic=1"}]}})");
    auto result = tavrin({"config", "tabs", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The columns are label, icon, the path as written and the full address, with tab characters
    // between them. `help?topic=1` has no leading slash and resolves against the site's root.
    EXPECT_EQ(result.out,
              "Home\thouse\t/\thttps://shop.example.com/\n"
              "Shop\tbag\t/shop\thttps://shop.example.com/shop\n"
              "Help\thelp\thelp?topic=1\thttps://shop.example.com/help?topic=1\n"
              "home: /shop\n");

    // A site on plain http leaves no usable tab and no home, yet the command still succeeds: it
    // reports on the configuration and does not judge it.
    auto insecure =
        tavrin({"config", "tabs", file("insecure.json", R"({"targetUrl":"http://shop.example.com",
        "features":{"navigationTabs":[{"label":"Home","icon":"house","path":"/"}]}})")});
    EXPECT_EQ(insecure.exitCode, 0);
    EXPECT_EQ(insecure.out, "home: none\n");

    // A secure site without tabs still has a home, under the fixed key `home`. That sets it apart
    // from `none` above.
    auto noTabs = tavrin(
        {"config", "tabs", file("plain.json", R"({"targetUrl":"https://shop.example.com"})")});
    EXPECT_EQ(noTabs.out, "home: home\n");
}

TEST_F(TavrinTool, ExplainsTheAddressPolicy) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // An explicit port 443 stays in a resolved address but equals the https default when origins
    // are compared; host and scheme ignore case, while a subdomain is another site. For `path`, a
    // route in the fragment wins, and its query and a trailing slash are cut. Eight colour digits
    // begin with alpha, which is printed last: #80FF0000 gives 255 0 0 and then 0x80, 128. Five
    // digits fit no form and yield the default colour 15 155 155.
    for (const auto& [arguments, out] : {
             Case{{"url", "resolve", "https://shop.example.com/app/", "../account?x=1"},
                  "https://shop.example.com/account?x=1\n"},
             Case{{"url", "resolve", "https://shop.example.com", "//shop.example.com:443/a"},
                  "https://shop.example.com:443/a\n"},
             Case{{"url", "internal", "https://shop.example.com", "https://SHOP.example.com:443/x"},
                  "true\n"},
             Case{{"url", "internal", "https://shop.example.com", "https://m.shop.example.com/"},
                  "false\n"},
             Case{{"url", "internal", "https://shop.example.com", "not a url"}, "false\n"},
             Case{{"url", "external", "TEL:+4912345"}, "true\n"},
             Case{{"url", "external", "http://shop.example.com"}, "false\n"},
             Case{{"url", "external", "mail to"}, "false\n"},
             Case{{"url", "path", "https://shop.example.com/#/orders/7?x=1"}, "/orders/7\n"},
             Case{{"url", "path", "/a/b/"}, "/a/b\n"},
             Case{{"color", "#80FF0000"}, "255 0 0 128\n"},
             Case{{"color", "#FFF"}, "255 255 255 255\n"},
             Case{{"color", "nonsense!"}, "0 0 0 0\n"},  // eight characters, no digit
             Case{{"color", "#12345"}, "15 155 155 255\n"},
         }) {
        auto result = tavrin(arguments);
        // Each argument list in the table has at least two entries, so index 1 is valid as a label
        // here.
        EXPECT_EQ(result.exitCode, 0) << arguments[1];
        EXPECT_EQ(result.out, out) << arguments.back();
    }
    // Unlike `url internal`, which answers "false" with status 0, `url resolve` has no address to
    // print for these and must fail. Just the prefix of the message is checked, so its wording
    // stays free.
    for (const auto& outside : {"https://other.com/", "http://shop.example.com/", "a b"}) {
        auto result = tavrin({"url", "resolve", "https://shop.example.com", outside});
        EXPECT_EQ(result.exitCode, 1) << outside;
        EXPECT_EQ(result.out, "") << outside;
        EXPECT_TRUE(result.err.starts_with("error: ")) << outside;
    }
}

TEST_F(TavrinTool, UsageErrorsAreOneLine) {
    // The lists cover missing operands, unknown words, an option without its value and an option
    // given twice. The last one holds a line break inside an argument, which must not split the
    // message in two if it is quoted back.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"config"},
             {"config", "check"},
             {"url", "resolve", "x"},
             {"color"},
             {"frobnicate"},
             {"config", "fetch", "--token", "t"},
             {"config", "fetch", "--api-base", "https://x", "--token"},
             {"app"},
             {"app", "new", "https://shop.example.com/"},
             {"app", "new", "https://shop.example.com/", "--out"},
             {"app", "new", "https://shop.example.com/", "--out", "a", "--out", "b"},
             {"app", "check"},
             {"app", "refresh", "a", "--frobnicate"},
             {"bad\nname"}}) {
        auto result = tavrin(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments[0];
        EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
        // Counting line breaks proves the one-line rule: exactly one, the final one.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

class TavrinToolFetch : public TavrinTool {
protected:
    // Static, because a default argument such as the one of `fetchArguments` cannot use a
    // non-static member.
    static constexpr const char* token = "tok-9f8e7d";

    // `--ca-file` makes the tool accept the test server's certificate. Tests that need the server
    // to be untrusted, or another base address, spell out their own arguments.
    std::vector<std::string> fetchArguments(const std::string& tokenValue = token) {
        return {"config",  "fetch",    "--api-base", backend.origin(),
                "--token", tokenValue, "--ca-file",  certificate.caFile.string()};
    }

    // The handler runs later, when the request arrives, so it captures status and body by value;
    // the caller's strings may be gone by then. Tests call this again to change the answer between
    // two runs.
    void serve(int status, const std::string& body) {
        backend.Get("/v1/config", [status, body](const auto&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        });
    }

    // Searches both streams, since a token could leak through ordinary output as well as through
    // an error message.
    void expectNoToken(const ProcessResult& result) {
        EXPECT_EQ(result.out.find(token), std::string::npos);
        EXPECT_EQ(result.err.find(token), std::string::npos);
    }

    // The order of these members matters: the certificate is written into the base class's
    // directory, and the server is built from the certificate. Destruction runs the other way, so
    // the server goes first.
    test::TestCertificate certificate = test::TestCertificate::create(directory.path());
    test::TestServer backend{certificate};
};

TEST_F(TavrinToolFetch, PrintsTheFetchedConfigurationAndSavesItLikeTheApp) {
    const std::string document =
        R"({"targetUrl":"https://shop.example.com","appModeEnabled":true})";
    serve(200, document);
    const auto defaultsFile = directory / "defaults.json";
    auto arguments = fetchArguments();
    arguments.insert(arguments.end(), {"--defaults", defaultsFile.string()});
    auto result = tavrin(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Decoded and encoded again, because the tool prints and saves its own encoding and not the
    // bytes the server sent.
    const auto expected = *AppConfig::decode(document)->encode();
    EXPECT_EQ(result.out, expected + "\n");
    EXPECT_EQ(FileUserDefaults(defaultsFile).data("native_shell_config_v2"), expected);
    // An ASSERT, since the next line reads the first request and there must be one.
    ASSERT_EQ(backend.requestCount(), 1u);
    EXPECT_EQ(backend.requests()[0].header("X-App-Token"), token);

    // A failed fetch leaves the saved copy as it was.
    serve(503, "");
    expectFailure(tavrin(arguments), "status 503");
    EXPECT_EQ(FileUserDefaults(defaultsFile).data("native_shell_config_v2"), expected);
    // This answer has status 200 and another site address, so saving it before the number is
    // refused would show up as a changed copy.
    serve(200, R"({"targetUrl":"https://other.example.com","x":1e999})");
    expectFailure(tavrin(arguments), "not a configuration: a number is out of range");
    EXPECT_EQ(FileUserDefaults(defaultsFile).data("native_shell_config_v2"), expected);
}

TEST_F(TavrinToolFetch, ReadsTheTokenFromStandardInput) {
    serve(200, R"({"targetUrl":"https://shop.example.com"})");
    // `-` stands for the token here. The line break after it is not part of the token: the header
    // must equal the token without it.
    auto result = tavrin(fetchArguments("-"), std::string(token) + "\n");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(backend.requestCount(), 1u);
    EXPECT_EQ(backend.requests()[0].header("X-App-Token"), token);
}

TEST_F(TavrinToolFetch, NamesTheReasonOfAFailureButNeverTheToken) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // The order of the checks shows in the messages: a 500 is reported by status although its body
    // is valid JSON, and an empty body is named as such, not as a parse error. The last document
    // decodes well and is refused for its http address.
    for (const auto& [status, body, message] : {
             Case{500, "{}", "status 500"},
             Case{200, "", "empty body"},
             Case{200,
                  R"({"targetUrl":"https://x.example.com","features":{"showBottomNav":"yes"}})",
                  R"(not a configuration: "features.showBottomNav" must be a boolean)"},
             Case{200, R"({"targetUrl":"http://x.example.com"})",
                  R"(site address not secure: "http://x.example.com")"},
         }) {
        serve(status, body);
        auto result = tavrin(fetchArguments());
        expectFailure(result, message);
        expectNoToken(result);
    }

    // Refused for its http scheme before anything is sent, hence no transport error although
    // nothing is expected to listen there. The exact comparison of both streams leaves no room for
    // the token.
    expectFailure(tavrin({"config", "fetch", "--api-base", "http://localhost:1", "--token", token}),
                  "no valid base address");
    // The value `missing_appid` counts as no token, just like the empty one below.
    expectFailure(
        tavrin({"config", "fetch", "--api-base", backend.origin(), "--token", "missing_appid"}),
        "token not configured");
    expectFailure(tavrin({"config", "fetch", "--api-base", backend.origin(), "--token", ""}),
                  "token not configured");

    // Without the development CA the server is not trusted.
    auto untrusted = tavrin({"config", "fetch", "--api-base", backend.origin(), "--token", token});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_TRUE(untrusted.err.starts_with("error: transport error: ")) << untrusted.err;
    expectNoToken(untrusted);
}

TEST(TavrinSim, RunsTheDemoAppHeadless) {
    auto result = test::runProcess(TAVRIN_SIM_PATH, {TAVRIN_RESOURCES_DIR});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto& out = result.out;
    // Gives the first position of a text in the output. Output is written in order, so comparing
    // two positions compares when the two things happened.
    auto at = [&out](const std::string& text) { return out.find(text); };
    // The splash covers the launch, the offer follows the first ready page, the error panel and the
    // banner show offline, in that order.
    ASSERT_NE(at("splash: Opening app"), std::string::npos) << out;
    EXPECT_LT(at("splash: Opening app"), at("dialog: Stay up to date"));
    EXPECT_LT(at("dialog: Stay up to date"), at("[wifi.slash]"));
    EXPECT_NE(at("banner: You're offline. Showing available content."), std::string::npos);
    EXPECT_NE(at("[Shop (cart)]"), std::string::npos);

    // A directory without any bundle files is an error, in contrast to a bundle with a bad
    // configuration, which still launches.
    test::TempDir empty;
    auto missing = test::runProcess(TAVRIN_SIM_PATH, {empty.path().string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.starts_with("error: ")) << missing.err;
}

// The demo's site has a port of its own: readiness from its page ends the launch only when the
// page's frame carries that port.
TEST(TavrinSim, RunsTheDemoBundleWhoseSiteHasAPortOfItsOwn) {
    auto result = test::runProcess(TAVRIN_SIM_PATH, {TAVRIN_DEMO_BUNDLE_DIR});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto& out = result.out;
    EXPECT_NE(out.find("page https://shop.localhost:8443/"), std::string::npos) << out;
    EXPECT_NE(out.find("== the first page reported ready"), std::string::npos) << out;
    EXPECT_NE(out.find("== tapped Shop"), std::string::npos) << out;
    // On its own this would pass on empty output; the three checks before it make sure the run got
    // that far.
    EXPECT_EQ(out.find("did not end the launch"), std::string::npos) << out;
}

TEST(TavrinSim, LaunchesWithTheBuiltInConfigurationWhenTheBundledOneHoldsANumberOutOfRange) {
    test::TempDir bundle;
    bundle.write("Info.json", R"({"API_BASE_URL":"https://api.example.com"})");
    // The site address is a good one, so "no usable site" can appear only if the whole document
    // was given up for the one bad number, not read in part.
    bundle.write("bundled-config.json",
                 R"({"targetUrl":"https://shop.example.com","features":{"x":-1e309}})");
    auto result = test::runProcess(TAVRIN_SIM_PATH, {bundle.path().string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("no usable site"), std::string::npos) << result.out;
}

TEST(TavrinSim, SaysWhenTheAppIsLockedOrHasNoSite) {
    struct Case {
        const char* config;
        const char* says;
        const char* neverSays;
    };
    // Each case also names the other's text, so the two states cannot be confused: the locked app
    // has a usable site, and the http site is reported without any mention of a lock. Both runs
    // end with status 0.
    for (const auto& [config, says, neverSays] : {
             Case{
                 R"({"targetUrl":"https://shop.example.com","features":{"enableBiometrics":true}})",
                 "(the app is locked", "no usable site"},
             Case{R"({"targetUrl":"http://shop.example.com"})", "no usable site", "locked"},
         }) {
        test::TempDir bundle;
        bundle.write("Info.json", R"({"API_BASE_URL":"https://api.example.com"})");
        bundle.write("bundled-config.json", config);
        auto result = test::runProcess(TAVRIN_SIM_PATH, {bundle.path().string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(says), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find(neverSays), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace tavrin
