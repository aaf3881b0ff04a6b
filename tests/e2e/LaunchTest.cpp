// A headless launch as a developer runs it: the reference backend serves the configuration and
// the site on one HTTPS listener, tavrin-shell trusts its test CA through --ca-file and writes a
// screenshot when the launch ends.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "ServerProcess.h"
#include "screens/RootWindow.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* token = "launch-test-token";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// The first printed JSON line of the kind; null when there is none.
nlohmann::json event(const std::string& out, const std::string& kind) {
    for (const auto& line : linesOf(out)) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.value("event", "") == kind)
            return parsed;
    }
    return nullptr;
}

// The width and height in a PNG's header; absent when the bytes are not a PNG.
std::optional<std::pair<unsigned, unsigned>> pngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto word = [&bytes](std::size_t at) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return std::pair{word(16), word(20)};
}

// How the backend names an app in its log: "sha256:" and the digest's first 12 hex digits.
std::string fingerprint(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out = "sha256:";
    for (unsigned i = 0; i < 6; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

class AppLaunchTest : public testing::Test {
protected:
    AppLaunchTest()
        : certificate(TestCertificate::create(temp.path(), {"api.localhost", "site.localhost"})) {
        temp.write("site/index.html",
                   "<!doctype html><title>Shop</title><h1 style='color:#a30'>Welcome</h1>");
        backend = std::make_unique<ServerProcess>(
            TAVRIN_BACKEND_PATH,
            std::vector<std::string>{"serve", "--db", (temp / "backend.db").string(), "--listen",
                                     "127.0.0.1:0", "--cert", certificate.certFile.string(),
                                     "--key", certificate.keyFile.string(), "--site",
                                     (temp / "site").string()});
        const auto listening = backend->waitForLine("listening on ", 20s);
        EXPECT_TRUE(listening) << backend->err();
        if (listening)
            port = listening->substr(listening->rfind(':') + 1);
        std::filesystem::create_directories(temp / "bundle");
        for (const char* script : {"tavrinweb-bridge.js", "location-bridge.js"}) {
            std::filesystem::copy_file(std::filesystem::path(TAVRIN_RESOURCES_DIR) / script,
                                       temp / "bundle" / script);
        }
    }

    // Registers the app with the backend, its start page at startPath, and runs tavrin-shell
    // headless until the launch ends.
    ProcessResult launch(const std::string& startPath) {
        const std::string site = "https://site.localhost:" + port;
        temp.write(
            "config.json",
            nlohmann::json{
                {"targetUrl", site},
                {"startUrl", site + startPath},
                {"primaryColor", "#AA3300"},
                {"features",
                 {{"enablePushNotifications", false},
                  {"showBottomNav", true},
                  {"navigationTabs", {{{"label", "Home"}, {"icon", "house"}, {"path", "/"}}}}}}}
                .dump());
        const auto added = runProcess(
            TAVRIN_BACKEND_PATH, {"app", "add", "--db", (temp / "backend.db").string(), "--token",
                                  token, "--config", (temp / "config.json").string()});
        EXPECT_EQ(added.exitCode, 0) << added.err;
        temp.write("bundle/Info.json",
                   nlohmann::json{{"API_BASE_URL", "https://api.localhost:" + port + "/"},
                                  {"APP_TOKEN", token},
                                  {"APP_ID", "app.tavrin.LaunchTest"}}
                       .dump());
        return runProcess(TAVRIN_SHELL_PATH, {"--ca-file", certificate.caFile.string(), "--profile",
                                              (temp / "profile").string(), "--screenshot",
                                              (temp / "shot.png").string(), "--print-events",
                                              (temp / "bundle").string()});
    }

    // Whether the backend logged a request: method, path and status, and for API calls the app.
    bool logged(const std::string& request) const {
        for (const auto& line : linesOf(backend->out())) {
            if (line.find(" " + request) != std::string::npos)
                return true;
        }
        return false;
    }

    TempDir temp;
    TestCertificate certificate;
    std::unique_ptr<ServerProcess> backend;
    std::string port = "0";
};

TEST_F(AppLaunchTest, TheFirstPageComesThroughTheBackendsConfigurationAndIsCaptured) {
    const auto result = launch("/");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find("error: "), std::string::npos) << result.err;
    const auto launched = event(result.out, "launch");
    ASSERT_TRUE(launched.is_object()) << result.out;
    EXPECT_TRUE(launched.value("ready", false)) << result.out;
    // The backend answered the configuration to this app's token, then served the start page.
    EXPECT_TRUE(logged("GET /v1/config 200 app=" + fingerprint(token))) << backend->out();
    EXPECT_TRUE(logged("GET / 200")) << backend->out();
    // The screenshot is a PNG of the window as drawn, at its default size less at most what the
    // window system keeps.
    const auto size = pngSize(temp.read("shot.png").value_or(""));
    ASSERT_TRUE(size) << "no PNG written";
    const auto shot = event(result.out, "screenshot");
    EXPECT_EQ(size->first, shot.value("width", 0u));
    EXPECT_EQ(size->second, shot.value("height", 0u));
    EXPECT_LE(size->first, unsigned{gtk::RootWindow::defaultWidth});
    EXPECT_GE(size->first, unsigned{gtk::RootWindow::defaultWidth} - 20);
    EXPECT_LE(size->second, unsigned{gtk::RootWindow::defaultHeight});
    EXPECT_GE(size->second, unsigned{gtk::RootWindow::defaultHeight} - 20);
}

TEST_F(AppLaunchTest, AStartPageTheSiteDoesNotHaveEndsWithOneErrorLine) {
    const auto result = launch("/missing.html");
    EXPECT_EQ(result.exitCode, 1);
    const auto lines = linesOf(result.err);
    const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("error: ");
    });
    EXPECT_EQ(errors, 1) << result.err;
    EXPECT_NE(result.err.find("error: The website returned an error. Please try again."),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(pngSize(temp.read("shot.png").value_or(""))) << "no PNG written";
    EXPECT_TRUE(logged("GET /missing.html 404")) << backend->out();
}

}  // namespace
}  // namespace tavrin::test
