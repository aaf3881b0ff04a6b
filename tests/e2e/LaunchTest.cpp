// A headless launch as a developer runs it: the reference backend serves the configuration and
// the site on one HTTPS listener, tavrin-shell trusts its test CA through --ca-file and writes a
// screenshot when the launch ends.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "ports/gtk/widgets/RootWindow.h"
#include "tests/backend/ServerProcess.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"

namespace tavrin::test {

using namespace tavrin::gtk;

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

// The share of the pixels in rows [top, bottom) of a PNG that are within 24 of rgb in every
// channel; absent when the file cannot be read.
std::optional<double> shareOfColour(const std::filesystem::path& file, std::array<int, 3> rgb,
                                    double top, double bottom) {
    auto* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    if (!texture)
        return std::nullopt;
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    const auto columns = static_cast<std::size_t>(width);
    std::vector<guchar> pixels(columns * static_cast<std::size_t>(height) * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    std::size_t matching = 0, total = 0;
    for (int y = static_cast<int>(top * height); y < static_cast<int>(bottom * height); ++y) {
        for (int x = 0; x < width; ++x) {
            // Downloads are B, G, R, A in memory.
            const auto* pixel =
                &pixels[(static_cast<std::size_t>(y) * columns + static_cast<std::size_t>(x)) * 4];
            ++total;
            matching += std::abs(pixel[2] - rgb[0]) <= 24 && std::abs(pixel[1] - rgb[1]) <= 24 &&
                        std::abs(pixel[0] - rgb[2]) <= 24;
        }
    }
    return total ? static_cast<double>(matching) / static_cast<double>(total) : 0.0;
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
                   "<!doctype html><title>Shop</title><body style='margin:0;background:#1e6e3c'>"
                   "<h1 style='color:#fff'>Welcome</h1>");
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

// The renderers the window can draw with: GTK's default and cairo, with the engine's own default.
struct Renderer {
    std::string name;
    const char* gskRenderer;  // null: unset
};

class AppScreenshotTest : public AppLaunchTest, public testing::WithParamInterface<Renderer> {
protected:
    void SetUp() override {
        for (const char* name : {"GSK_RENDERER", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"}) {
            if (const char* value = std::getenv(name))
                saved.emplace_back(name, value);
            unsetenv(name);
        }
        if (GetParam().gskRenderer)
            setenv("GSK_RENDERER", GetParam().gskRenderer, 1);
    }
    void TearDown() override {
        unsetenv("GSK_RENDERER");
        for (const auto& [name, value] : saved)
            setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved;
};

INSTANTIATE_TEST_SUITE_P(Renderers, AppScreenshotTest,
                         testing::Values(Renderer{"Default", nullptr}, Renderer{"Cairo", "cairo"}),
                         [](const auto& instance) { return instance.param.name; });

TEST_P(AppScreenshotTest, TheFirstPageComesThroughTheBackendsConfigurationAndIsCaptured) {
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
    // The page itself is in the picture: the middle of the window, below any bar and above the
    // tabs, is the page's own background.
    const auto page = shareOfColour(temp / "shot.png", {0x1e, 0x6e, 0x3c}, 0.4, 0.6);
    ASSERT_TRUE(page) << "the PNG cannot be read";
    EXPECT_GE(*page, 0.95) << "the page area is not the page";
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
