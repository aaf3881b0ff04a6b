// tavrin-shell as a user or a script runs it: bad input, and headless launches against local
// HTTPS sites whose backend answers the configuration.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ports/gtk/widgets/RootWindow.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin::gtk {

using namespace tavrin::gtk;

namespace {

using test::runProcess;

// Runs the tavrin-shell binary as a child process and judges it by its exit code, its two output
// streams and the screenshot it leaves behind. Standard output is read as one JSON event per line,
// and standard error is searched for lines that begin with "error: ". The launch tests share a
// fixture that starts a local HTTPS server, writes a bundle pointing at it and answers the
// configuration request. A launch test adds the answer for "/" first, then calls launch(), and
// afterwards reads the events, the PNG and the requests the server recorded.
constexpr const char* siteHost = "shop.localhost";

// A final newline adds no empty entry: "a\nb\n" gives two lines and empty text gives none. A blank
// line in the middle does count.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// Counts just the lines with the prefix, so the launch tests tolerate other output on standard
// error.
long errorLines(const std::string& text) {
    auto all = lines(text);
    return std::count_if(all.begin(), all.end(),
                         [](const std::string& line) { return line.starts_with("error: "); });
}

// A file that cannot be opened gives an empty string, which pngSize() then reports as no PNG.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The width and height in a PNG's header; absent when the bytes are not a PNG.
std::optional<std::pair<unsigned, unsigned>> pngSize(const std::string& bytes) {
    // The length is checked first because the later reads need it: 8 signature bytes, 4 of chunk
    // length, 4 of chunk type, then width at 16 and height at 20, which ends at byte 24.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    // PNG numbers are big-endian: the bytes 00 00 03 20 give 3 * 256 + 32 = 800. The cast to
    // unsigned char keeps bytes from 0x80 up from being sign-extended and spoiling the higher
    // bits.
    auto word = [&bytes](std::size_t at) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return std::pair{word(16), word(20)};
}

// The first printed event of the kind; null when there is none.
nlohmann::json event(const std::string& out, const std::string& kind) {
    for (const auto& line : lines(out)) {
        // With exceptions turned off, a line that is not JSON becomes a discarded value. That is
        // no object, so the next check passes over it; value() would throw on anything but an
        // object.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.value("event", "") == kind)
            return parsed;
    }
    return nullptr;
}

// Runs every case even after one fails, since the loop uses EXPECT checks; the joined arguments in
// each message tell which case it was.
TEST(TavrinShellTest, BadInputEndsWithOneErrorLine) {
    test::TempDir temp;
    // The JSON stops after the colon, so the file exists but cannot be parsed.
    temp.write("notjson/Info.json", "{\"API_BASE_URL\": ");
    temp.write("file", "x");
    temp.write("good/Info.json", "{}");
    // A copied development bundle: its page scripts are links that lead nowhere.
    temp.write("copied/Info.json", "{}");
    // A link can be created without its target existing. This one resolves from its own folder, so
    // it climbs out of the temporary directory.
    std::filesystem::create_symlink("../../src/resources/tavrinweb-bridge.js",
                                    temp / "copied/tavrinweb-bridge.js");
    // Bad bundles and bad command lines are mixed here. The bare {} is a run with no arguments at
    // all, and "--profile" stands last so that no value follows it.
    const std::vector<std::vector<std::string>> cases = {
        {(temp / "copied").string()},
        {"--app-id", "org.example.NotInstalled"},
        {"--app-id", "not an id"},
        {},
        {(temp / "missing").string()},
        {(temp / "file").string()},
        {(temp / "notjson").string()},
        {"--bogus", (temp / "good").string()},
        {(temp / "good").string(), "--profile"},
        {(temp / "good").string(), "not an address"},
    };
    for (const auto& arguments : cases) {
        auto result = runProcess(TAVRIN_SHELL_PATH, arguments);
        std::string shown;
        for (const auto& argument : arguments)
            shown += argument + " ";
        EXPECT_EQ(result.exitCode, 1) << shown;
        // This check and the next belong together: one alone would accept a single line without
        // the prefix, the other would accept extra lines around the error.
        EXPECT_EQ(lines(result.err).size(), 1u) << shown << "\n" << result.err;
        EXPECT_EQ(errorLines(result.err), 1) << shown << "\n" << result.err;
        EXPECT_EQ(result.out, "") << shown;
    }
}

TEST(TavrinShellTest, HelpPrintsTheUsage) {
    auto result = runProcess(TAVRIN_SHELL_PATH, {"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.starts_with("usage: tavrin-shell")) << result.out;
}

// A bundle whose backend and site are one local HTTPS server on shop.localhost, trusted through
// a CA made for the test.
class TavrinShellLaunchTest : public testing::Test {
protected:
    TavrinShellLaunchTest()
        : certificate(test::TestCertificate::create(temp.path(), {siteHost, "localhost"})),
          server(certificate) {
        // The configuration is built when the request arrives, through the captured fixture, so
        // the handler relies on the fixture being alive while the server answers.
        server.Get("/v1/config", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(configuration(), "application/json");
        });
        temp.write("bundle/Info.json",
                   R"({"API_BASE_URL": ")" + server.origin(siteHost) +
                       R"(/", "APP_TOKEN": "test-token", "APP_ID": "app.tavrin.Test"})");
        // The scripts are copied as real files, unlike the dead link in the bad input test.
        // Info.json is written first because copy_file does not create the bundle folder.
        for (const char* script : {"tavrinweb-bridge.js", "location-bridge.js"}) {
            std::filesystem::copy_file(std::filesystem::path(TAVRIN_RESOURCES_DIR) / script,
                                       temp / "bundle" / script);
        }
    }

    // Both addresses use the server's own origin, so the configured site and the backend are the
    // same server.
    std::string configuration() const {
        const auto site = server.origin(siteHost);
        return R"({"targetUrl": ")" + site + R"(", "startUrl": ")" + site +
               R"(/", "primaryColor": "#AA3300", "secondaryColor": "#FFFFFF",)"
               R"( "features": {"enablePushNotifications": false, "showBottomNav": true,)"
               R"( "navigationTabs": [{"label": "Home", "icon": "house", "path": "/"},)"
               R"( {"label": "Cart", "icon": "cart", "path": "/cart"}]}})";
    }

    // Extra options go before the bundle path, which stays last. The profile lives in the
    // fixture's temporary directory, and gtest builds a new fixture for each test, so no launch
    // inherits state from another test.
    test::ProcessResult launch(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"--ca-file",     certificate.caFile.string(),
                                           "--profile",     (temp / "profile").string(),
                                           "--screenshot",  (temp / "shot.png").string(),
                                           "--print-events"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back((temp / "bundle").string());
        return runProcess(TAVRIN_SHELL_PATH, arguments);
    }

    // The order of these members matters: the certificate is written into temp and the server is
    // built from the certificate.
    test::TempDir temp;
    test::TestCertificate certificate;
    test::TestServer server;
};

TEST_F(TavrinShellLaunchTest, AReadyFirstPageGivesAScreenshotOfTheWindowAndSuccess) {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><title>Shop</title><h1>Welcome</h1>", "text/html");
    });
    auto result = launch();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(errorLines(result.err), 0) << result.err;
    // The PNG is the window as drawn: the size the app reports for it, which is the default
    // size less what the window system keeps for the frame.
    const auto size = pngSize(readFile(temp / "shot.png"));
    // Stops the test here, because the size is dereferenced below.
    ASSERT_TRUE(size) << "no PNG written";
    const auto launch = event(result.out, "launch");
    ASSERT_TRUE(launch.is_object()) << result.out;
    // The fallback is false, so an event without "ready" fails the check; the failing-site test
    // uses true for the same reason.
    EXPECT_EQ(launch.value("ready", false), true) << result.out << result.err;
    const auto screenshot = event(result.out, "screenshot");
    EXPECT_EQ(size->first, screenshot.value("width", 0u)) << result.out;
    EXPECT_EQ(size->second, screenshot.value("height", 0u));
    EXPECT_LE(size->first, static_cast<unsigned>(RootWindow::defaultWidth));
    // Up to 20 pixels in each direction may be lost to the frame, while a window larger than the
    // default is refused.
    EXPECT_GE(size->first, static_cast<unsigned>(RootWindow::defaultWidth) - 20);
    EXPECT_LE(size->second, static_cast<unsigned>(RootWindow::defaultHeight));
    EXPECT_GE(size->second, static_cast<unsigned>(RootWindow::defaultHeight) - 20);
    // The launch went through the real configuration fetch and the site's page.
    bool configFetched = false, pageLoaded = false;
    // The flags gather over all requests, so neither their order nor additional requests matter.
    // The configuration request counts only with the token from Info.json.
    for (const auto& request : server.requests()) {
        configFetched |= request.path == "/v1/config" &&
                         request.header("X-App-Token") == std::optional<std::string>("test-token");
        pageLoaded |= request.path == "/";
    }
    EXPECT_TRUE(configFetched);
    EXPECT_TRUE(pageLoaded);
}

TEST_F(TavrinShellLaunchTest, AFailingSiteGivesAScreenshotAndOneErrorLine) {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content("broken", "text/plain");
    });
    auto result = launch();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(errorLines(result.err), 1) << result.err;
    // A failed launch must still write a screenshot, although the exit code is 1.
    EXPECT_TRUE(pngSize(readFile(temp / "shot.png"))) << "no PNG written";
    const auto launch = event(result.out, "launch");
    ASSERT_TRUE(launch.is_object()) << result.out;
    EXPECT_EQ(launch.value("ready", true), false);
    // The error line names what the screen shows.
    EXPECT_NE(result.err.find("error: " + launch.value("error", std::string("?"))),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace tavrin::gtk
