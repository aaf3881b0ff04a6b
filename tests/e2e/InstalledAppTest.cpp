// An app as its package installs it: the bundle, desktop files and icons that `tavrin package deb`
// makes, unpacked under a data directory, and the app started through a link named after its id
// (as its launcher starts it), on the session bus under that id.
#include <unistd.h>

#include <cstdlib>

#include "tests/e2e/AppFixture.h"
#include "tests/support/Process.h"

namespace tavrin::test {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

constexpr const char* installedId = "app.tavrin.InstalledEndToEnd";

class InstalledAppTest : public AppTest {
protected:
    // Packages a bundle for the test site (no page scripts: the shell's own are used) and unpacks
    // the package into temp/root.
    void install() {
        temp.write("app/Info.json", nlohmann::json{{"API_BASE_URL", server->origin(apiHost) + "/"},
                                                   {"APP_TOKEN", token},
                                                   {"APP_ID", installedId},
                                                   {"CFBundleShortVersionString", "1.0"},
                                                   {"CFBundleDisplayName", "Installed Shop"}}
                                        .dump());
        temp.write("app/app.json",
                   nlohmann::json{{"name", "Installed Shop"},
                                  {"summary", "The shop, installed"},
                                  {"categories", {"Network"}},
                                  {"shortcuts", {{{"name", "Orders"}, {"url", site("/orders")}}}}}
                       .dump());
        temp.write("app/assets/AppIcon.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 8 8'>"
                   "<rect width='8' height='8' fill='#369'/></svg>");
        auto packaged = runProcess(
            TAVRIN_TOOL_PATH, {"package", "deb", (temp / "app").string(), "--out",
                               (temp / "out").string(), "--maintainer", "E2E <e2e@example.com>"});
        ASSERT_EQ(packaged.exitCode, 0) << packaged.err;
        const auto deb = packaged.out.substr(0, packaged.out.size() - 1);
        auto unpacked = runProcess("/usr/bin/dpkg-deb", {"-x", deb, (temp / "root").string()});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    }

    // Starts the app through a link named after its id, with its data directories under temp:
    // not on a profile, so that it owns its id on the session bus.
    void launchById() {
        std::filesystem::create_directories(temp / "bin");
        std::filesystem::create_symlink(TAVRIN_SHELL_PATH, temp / "bin" / installedId);
        // The package's files come first; the system's stay (GSettings schemas live there).
        const char* system = std::getenv("XDG_DATA_DIRS");
        setenv("XDG_DATA_DIRS",
               ((temp / "root/usr/share").string() + ":" +
                (system && *system ? system : "/usr/local/share:/usr/share"))
                   .c_str(),
               1);
        setenv("XDG_DATA_HOME", (temp / "home/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (temp / "home/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (temp / "home/cache").c_str(), 1);
        app = std::make_unique<AppProcess>(
            (temp / "bin" / installedId).string(),
            std::vector<std::string>{"--ca-file", certificate.caFile.string(), "--print-events",
                                     "--control"},
            AppProcess::Options{});
    }
};

TEST_F(InstalledAppTest, StartsByIdShowsTheFirstPageAndOpensAShortcutThroughItsAction) {
    server->Get("/", [](const Request&, Response& response) {
        response.set_content(page("home"), "text/html");
    });
    server->Get("/orders", [](const Request&, Response& response) {
        response.set_content(page("<script>beacon({event:'orders'});</script>"), "text/html");
    });
    install();
    launchById();
    waitForReadyScreen();

    // The window is titled with the app's name and its WM_CLASS is the id on both halves, which
    // the desktop entry's StartupWMClass names.
    auto tree = runProcess("/usr/bin/xwininfo", {"-root", "-tree"});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    EXPECT_NE(tree.out.find("\"Installed Shop\": (\"" + std::string(installedId) + "\" \"" +
                            installedId + "\")"),
              std::string::npos)
        << tree.out;

    // What a launcher does for the desktop action of a D-Bus activatable app.
    auto activated = runProcess(
        "/usr/bin/gdbus", {"call", "--session", "--dest", installedId, "--object-path",
                           "/app/tavrin/InstalledEndToEnd", "--method",
                           "org.freedesktop.Application.ActivateAction", "shortcut-0", "[]", "{}"});
    ASSERT_EQ(activated.exitCode, 0) << activated.err;
    EXPECT_TRUE(waitForBeacon([](const nlohmann::json& beacon) {
        return beacon.value("event", "") == "orders";
    })) << app->err();
}

}  // namespace
}  // namespace tavrin::test
