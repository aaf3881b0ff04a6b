// `tavrin app new`, `check` and `refresh` against a site served over HTTPS with a test CA, as a
// site owner runs them: the bundle written, the lines printed, and nothing written on failure.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "src/config/AppConfig.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpsServer.h"
#include "tools/tavrin/AppBundle.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::ProcessResult;

// Served by the site and later compared byte for byte and by hash with what the tool wrote.
const std::string iconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" fill="#0F9B9B"/></svg>)";

// Reads in binary mode so that images compare exactly. A file that cannot be opened gives an empty
// string, so a missing file shows up as a failed comparison.
std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// With exceptions switched off, text that does not parse gives a discarded value, which equals no
// expected object.
Json jsonFile(const fs::path& path) {
    return Json::parse(slurp(path), nullptr, false);
}

// The names in a folder, sorted: what a failed run must leave as it was.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before two listings are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

// A square PNG of one colour.
std::string png(int edge) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, edge, edge);
    gdk_pixbuf_fill(pixbuf, 0x0F9B9BFF);
    gchar* buffer = nullptr;
    gsize length = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
    // PNG data contains zero bytes, so the length has to be passed. The copy is made before the
    // buffer is freed.
    std::string bytes(buffer, length);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// Runs the built tool as a separate process against a local HTTPS site. The constructor serves a
// complete default site, and a test calls serveSite again when the site has to change.
class TavrinAppTool : public testing::Test {
protected:
    TavrinAppTool() {
        serveSite(R"({"name":"Fernwood Shop","short_name":"Shop","start_url":"/?app=1",
            "description":"Fresh bread, every day. Order online.","theme_color":"#0F9B9B",
            "background_color":"#F6F8F8","orientation":"portrait","categories":["shopping","food"],
            "shortcuts":[{"name":"Orders","url":"/orders/"}],
            "icons":[{"src":"/icon.svg","sizes":"any","type":"image/svg+xml"}]})");
        site.Get("/icon.svg", [](const auto&, httplib::Response& response) {
            response.set_content(iconSvg, "image/svg+xml");
        });
    }

    // The pattern answers both / and /shop/ with the same page, so a manifest may move its
    // start_url to /shop/ and the tool still finds a page there. The page itself never changes;
    // only the manifest it links to does.
    void serveSite(const std::string& manifest) {
        site.Get("/(shop/)?", [](const auto&, httplib::Response& response) {
            response.set_content(R"(<!doctype html><html><head><title>Fernwood</title>
                <link rel="manifest" href="/manifest.webmanifest"></head><body></body></html>)",
                                 "text/html; charset=utf-8");
        });
        // The manifest is captured by value because the handler is called long after this method
        // has returned.
        site.Get("/manifest.webmanifest", [manifest](const auto&, httplib::Response& response) {
            response.set_content(manifest, "application/manifest+json");
        });
    }

    // The second argument becomes the tool's standard input, which is how a token gets in without
    // appearing among the arguments.
    ProcessResult tavrin(std::vector<std::string> arguments, const std::string& input = "") {
        return test::runProcess(TAVRIN_TOOL_PATH, arguments, input);
    }

    // An id is always passed because none can be derived from localhost, and the CA file is needed
    // for the tool to accept the test certificate. Further options go at the end.
    std::vector<std::string> newArguments(const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = {"app",
                                              "new",
                                              site.url("/"),
                                              "--out",
                                              out.string(),
                                              "--id",
                                              "uk.co.fernwood.Shop",
                                              "--ca-file",
                                              certificate.caFile.string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // The contract of a failed run: exit code 1, nothing on standard output, and on standard error
    // a single line that starts with "error: ". Exactly one newline is allowed, so a second
    // message would fail the test.
    void expectFailure(const ProcessResult& result, const std::string& part) {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
    }

    test::TempDir directory;
    // Only a path at this point; the folder is not created here, so a test that needs it to exist
    // beforehand has to make it. It lies beside the certificate files, which is why listings of
    // directory include those.
    fs::path out = directory / "shop-app";
    test::TestCertificate certificate = test::TestCertificate::create(directory.path());
    test::TestServer site{certificate};
};

TEST_F(TavrinAppTool, MakesABundleFromTheLiveSite) {
    auto result = tavrin(newArguments({"--backend", "https://api.fernwood.co.uk"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    auto info = jsonFile(out / "Info.json");
    EXPECT_EQ(info["APP_ID"], "uk.co.fernwood.Shop");
    EXPECT_EQ(info["API_BASE_URL"], "https://api.fernwood.co.uk");
    EXPECT_EQ(info["CFBundleShortVersionString"], "1.0.0");
    EXPECT_EQ(info["CFBundleDisplayName"], "Fernwood Shop");
    const std::string token = info["APP_TOKEN"];
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters.
    EXPECT_EQ(token.size(), 43u);  // 32 bytes in base64 without padding
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_"),
              std::string::npos);
    // The token is written to Info.json but must not be printed, so that it does not end up in a
    // terminal log.
    EXPECT_EQ(result.out.find(token), std::string::npos);

    auto config = AppConfig::decode(slurp(out / "bundled-config.json"));
    ASSERT_TRUE(config);
    // The target is the bare origin, while the start address keeps the manifest's path and query.
    EXPECT_EQ(config->targetUrl, site.origin());
    EXPECT_EQ(config->startUrl, site.url("/?app=1"));
    EXPECT_EQ(config->primaryColor, "#0F9B9B");
    EXPECT_EQ(config->secondaryColor, "#F6F8F8");
    EXPECT_EQ(config->features.screenOrientation, "portrait");
    EXPECT_TRUE(config->features.navigationTabs.empty());

    EXPECT_EQ(slurp(out / "assets/AppIcon.svg"), iconSvg);
    EXPECT_EQ(slurp(out / "assets/LaunchLogo.svg"), iconSvg);
    EXPECT_EQ(jsonFile(out / "assets/colors.json"), Json({{"LaunchBackgroundColor", "#F6F8F8"}}));
    for (const auto* script : {"tavrinweb-bridge.js", "location-bridge.js"}) {
        // Real copies and not links, so the bundle still works after it is moved away from the
        // resources folder.
        EXPECT_FALSE(fs::is_symlink(out / script)) << script;
        EXPECT_EQ(slurp(out / script), slurp(fs::path(TAVRIN_RESOURCES_DIR) / script)) << script;
    }

    auto app = jsonFile(out / "app.json");
    // Compares the whole object, so an extra or missing key fails too. The raw string is broken up
    // to insert the server's addresses and the icon's hash, which are known only when the test
    // runs.
    EXPECT_EQ(app, Json::parse(R"({"name":"Fernwood Shop","shortName":"Shop",
        "summary":"Fresh bread, every day","description":"Fresh bread, every day. Order online.",
        "categories":["Network"],"shortcuts":[{"name":"Orders","url":")" +
                               site.url("/orders/") + R"("}],
        "manifestUrl":")" + site.url("/manifest.webmanifest") +
                               R"(","icon":{"file":"assets/AppIcon.svg","source":")" +
                               site.url("/icon.svg") + R"(","sha256":")" +
                               tool::sha256Hex(iconSvg) + R"("}})"));

    // Each result is a key, a tab and a value. Neither "shopping" nor "food" maps to a category,
    // hence Network and the note about guessing it.
    for (const auto& line : {"id\tuk.co.fernwood.Shop\n", "name\tFernwood Shop\n",
                             "primaryColor\t#0F9B9B\n", "categories\tNetwork\n",
                             "token\tgenerated\n", "note\tno known category: Network guessed\n"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
    }
    EXPECT_NE(result.out.find("startUrl\t" + site.url("/?app=1") + "\n"), std::string::npos);
    // The closing command pipes the token out of Info.json, so the owner can register the app
    // without seeing or typing it. The paths are in single quotes for the shell.
    const std::string command = "jq -r .APP_TOKEN '" + (out / "Info.json").string() +
                                "' | tavrin-backend app add --db DB --token - --config '" +
                                (out / "bundled-config.json").string() + "'\n";
    EXPECT_TRUE(result.out.ends_with(command)) << result.out;
    // Walks the output line by line: a line must contain a tab or be the closing command. The
    // newline is added back to text because command ends with one.
    for (auto line = result.out.begin(); line != result.out.end();) {
        auto end = std::find(line, result.out.end(), '\n');
        std::string text(line, end);
        EXPECT_TRUE(text.find('\t') != std::string::npos || text + "\n" == command) << text;
        line = end == result.out.end() ? end : end + 1;
    }

    // A fresh bundle must pass the tool's own check, and a passing check prints nothing.
    auto check = tavrin({"app", "check", out.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_EQ(check.out, "");
}

TEST_F(TavrinAppTool, TakesTheLargestRasterWhateverItsDeclaredSize) {
    serveSite(R"({"name":"Fernwood Shop","short_name":"Shop","icons":[
        {"src":"/claims-512.png","sizes":"512x512"},{"src":"/small.png","sizes":"192x192"},
        {"src":"/missing.png","sizes":"1024x1024"},{"src":"/mask.png","sizes":"640x640",
         "purpose":"maskable"}]})");
    // The real edges contradict the declared sizes: 300 for the one that claims 512, 400 for the
    // one that claims 192. The maskable 480 counts for 480 x 0.8 = 384, so 400 wins. No handler
    // serves /missing.png, so its fetch fails with 404.
    const std::map<std::string, std::string> images = {
        {"/claims-512.png", png(300)}, {"/small.png", png(400)}, {"/mask.png", png(480)}};
    for (const auto& [path, bytes] : images) {
        site.Get(path, [bytes](const auto&, httplib::Response& response) {
            response.set_content(bytes, "image/png");
        });
    }
    auto result = tavrin(newArguments());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The maskable 480 keeps 384 inside its safe zone; the 400 declared as 192 is the largest.
    auto app = jsonFile(out / "app.json");
    EXPECT_EQ(app["icon"]["file"], "assets/AppIcon.png");
    EXPECT_EQ(app["icon"]["source"], site.url("/small.png"));
    EXPECT_EQ(app["icon"]["sha256"], tool::sha256Hex(images.at("/small.png")));
    auto icon = slurp(out / "assets/AppIcon.png");
    EXPECT_EQ(slurp(out / "assets/LaunchLogo.png"), icon);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.data()), icon.size(),
                            nullptr);
    // The loader has to be closed before its image is read, as closing finishes the decoding. The
    // image belongs to the loader, so the width is taken before the unref; 400 shows that the icon
    // was not scaled.
    gdk_pixbuf_loader_close(loader, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(loader)), 400);
    g_object_unref(loader);
    // An icon that cannot be fetched costs only a note, and the run goes on with the others.
    EXPECT_NE(result.out.find("note\ticon ignored: cannot fetch the icon " +
                              site.url("/missing.png") + ": status 404\n"),
              std::string::npos)
        << result.out;
}

TEST_F(TavrinAppTool, ReadsTheTokenFromStandardInputAndTakesTheOwnersIcon) {
    fs::create_directories(out);
    test::TempDir elsewhere;
    const auto icon = elsewhere.write("mine.svg", iconSvg);
    // Something already in the folder makes --force necessary. The temporary stream closes at the
    // end of the statement, so the file is complete before the tool starts.
    std::ofstream(out / "old-file") << "old";
    auto result = tavrin(newArguments({"--token", "-", "--icon", icon.string(), "--force",
                                       "--version", "2.1.0", "--name", "Bakery"}),
                         "tok-own-1234\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto info = jsonFile(out / "Info.json");
    // The newline that ended the input is not part of the token.
    EXPECT_EQ(info["APP_TOKEN"], "tok-own-1234");
    EXPECT_EQ(info["CFBundleShortVersionString"], "2.1.0");
    EXPECT_EQ(info["CFBundleDisplayName"], "Bakery");
    // Without --backend the key is left out altogether and not written empty.
    EXPECT_FALSE(info.contains("API_BASE_URL"));
    EXPECT_EQ(result.out.find("tok-own-1234"), std::string::npos);
    EXPECT_NE(result.out.find("token\tread from standard input\n"), std::string::npos);
    // Forcing replaces the folder as a whole, so files from before do not remain among the new
    // ones.
    EXPECT_FALSE(fs::exists(out / "old-file"));
    EXPECT_EQ(jsonFile(out / "app.json")["icon"]["source"], "file://" + icon.string());
    // The site's own icon was not needed.
    for (const auto& request : site.requests())
        EXPECT_NE(request.path, "/icon.svg");
}

TEST_F(TavrinAppTool, FailsWithOneErrorLineAndWritesNothing) {
    site.Get("/bare/", [](const auto&, httplib::Response& response) {
        // This page links no manifest, so its only icon is the broken one below.
        response.set_content(R"(<title>Bare</title><link rel="icon" href="/tiny.png">)",
                             "text/html");
    });
    site.Get("/tiny.png", [](const auto&, httplib::Response& response) {
        // Just the eight bytes of the PNG signature, so the data looks like a PNG but holds no
        // image. The length is passed explicitly to the string.
        response.set_content(std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
    });
    site.Get("/away", [](const auto&, httplib::Response& response) {
        response.set_redirect("http://localhost:1/", 302);
    });
    site.Get("/gone", [](const auto&, httplib::Response& response) { response.status = 404; });
    site.Get("/loop",
             [](const auto&, httplib::Response& response) { response.set_redirect("/loop", 302); });
    site.Get("/huge", [](const auto&, httplib::Response& response) {
        // 2 << 20 is 2097152 bytes, or 2048 KiB, and one byte more takes the page over the limit.
        response.set_content(std::string((2 << 20) + 1, ' '), "text/html");
    });
    // Taken before the first run, with the certificate files already in place; each case must
    // leave the folder with exactly these names.
    const auto besideBefore = listing(directory.path());

    struct Case {
        const char* label;
        std::vector<std::string> arguments;
        std::string part;
    };
    const std::string ca = certificate.caFile.string();
    // Some rows leave out --ca-file on purpose. For "TLS failure" that is the fault itself; the
    // invalid id, the token argument and the absent parent folder must still give their own
    // message, so those are refused before the site is fetched.
    const Case cases[] = {
        {"not https", {"app", "new", "http://localhost/", "--out", out.string()}, "not an https"},
        {"TLS failure",
         {"app", "new", site.url("/"), "--out", out.string(), "--id", "a.b.C"},
         "TLS"},
        {"no usable icon",
         {"app", "new", site.url("/bare/"), "--out", out.string(), "--id", "a.b.C", "--ca-file",
          ca},
         "no usable icon"},
        {"no id for localhost",
         {"app", "new", site.url("/"), "--out", out.string(), "--ca-file", ca},
         "--id"},
        {"invalid id",
         {"app", "new", site.url("/"), "--out", out.string(), "--id", "Shop"},
         "not valid"},
        {"redirect to http",
         {"app", "new", site.url("/away"), "--out", out.string(), "--id", "a.b.C", "--ca-file", ca},
         "not https"},
        {"HTTP failure",
         {"app", "new", site.url("/gone"), "--out", out.string(), "--id", "a.b.C", "--ca-file", ca},
         "status 404"},
        {"redirect loop",
         {"app", "new", site.url("/loop"), "--out", out.string(), "--id", "a.b.C", "--ca-file", ca},
         "more than 5 redirects"},
        {"page too large",
         {"app", "new", site.url("/huge"), "--out", out.string(), "--id", "a.b.C", "--ca-file", ca},
         "larger than 2048 KiB"},
        {"token on the command line",
         {"app", "new", site.url("/"), "--out", out.string(), "--token", "secret-value"},
         "--token takes only"},
        {"no folder",
         {"app", "new", site.url("/"), "--out", (directory / "a/b").string()},
         "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto result = tavrin(c.arguments);
        expectFailure(result, c.part);
        // A token wrongly given as an argument must not be repeated in the error message.
        EXPECT_EQ(result.err.find("secret-value"), std::string::npos);
        EXPECT_EQ(listing(directory.path()), besideBefore);
    }

    fs::create_directories(out);
    std::ofstream(out / "keep") << "mine";
    // Without --force a folder that has something in it is refused, and the owner's file stays.
    expectFailure(tavrin(newArguments()), "not empty");
    EXPECT_EQ(listing(out), std::vector<std::string>{"keep"});
}

TEST_F(TavrinAppTool, CheckNamesEveryFault) {
    ASSERT_EQ(tavrin(newArguments()).exitCode, 0);
    auto info = jsonFile(out / "Info.json");
    info["APP_TOKEN"] = "fernwood-demo-local-development";
    // Two parts only, one fewer than an id needs.
    info["APP_ID"] = "com.example";
    std::ofstream(out / "Info.json") << info.dump();
    fs::remove(out / "location-bridge.js");
    // The old file has to go first, because a link cannot be created over an existing name. A
    // dangling link is reported differently from the script removed on the next line, which is
    // simply missing.
    fs::create_symlink("../nowhere/location-bridge.js", out / "location-bridge.js");
    fs::remove(out / "tavrinweb-bridge.js");
    std::ofstream(out / "assets/AppIcon.svg") << "<svg><image href='http://x/y.png'/></svg>";
    std::ofstream(out / "bundled-config.json") << R"({"targetUrl":"http://shop.example"})";

    auto result = tavrin({"app", "check", out.string()});
    EXPECT_EQ(result.exitCode, 1);
    // The output is compared whole, so one fault must not hide the next and their order is fixed:
    // Info.json, the config, the scripts, then the icon. Faults go to standard output; only a
    // folder that is no bundle at all counts as an error of the run.
    EXPECT_EQ(result.out,
              "Info.json: APP_ID com.example: the id needs at least three dot-separated parts "
              "(com.example.App)\n"
              "Info.json: APP_TOKEN is the demo's public token\n"
              "bundled-config.json: targetUrl is not an https address\n"
              "tavrinweb-bridge.js: missing\n"
              "location-bridge.js: a link that leads nowhere\n"
              "assets/AppIcon.svg: not a usable icon: the SVG refers to http://x/y.png\n");

    expectFailure(tavrin({"app", "check", (directory / "none").string()}), "not a bundle");
}

TEST_F(TavrinAppTool, RefreshFollowsTheSiteButNotANewIdentity) {
    ASSERT_EQ(tavrin(newArguments()).exitCode, 0);
    // The owner's own tabs must survive a refresh.
    auto config = *AppConfig::decode(slurp(out / "bundled-config.json"));
    config.features.navigationTabs = {{"Home", "house", "/"}};
    std::ofstream(out / "bundled-config.json") << *config.encode();

    // Name and short name stay the same, so this is no change of identity although the start
    // address, colours and shortcuts all differ.
    serveSite(R"({"name":"Fernwood Shop","short_name":"Shop","start_url":"/shop/",
        "theme_color":"#112233","background_color":"#445566",
        "shortcuts":[{"name":"Cart","url":"/shop/cart"}],
        "icons":[{"src":"/icon.svg","sizes":"any"}]})");
    // No site address is passed, so the tool has to take it from the bundle.
    const std::vector<std::string> refresh = {"app", "refresh", out.string(), "--ca-file",
                                              certificate.caFile.string()};
    auto result = tavrin(refresh);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto refreshed = *AppConfig::decode(slurp(out / "bundled-config.json"));
    EXPECT_EQ(refreshed.startUrl, site.url("/shop/"));
    EXPECT_EQ(refreshed.primaryColor, "#112233");
    EXPECT_EQ(refreshed.secondaryColor, "#445566");
    // The tabs come from the owner and not the site, so they are compared with the edited config
    // and not with anything in the manifest.
    EXPECT_EQ(refreshed.features.navigationTabs, config.features.navigationTabs);
    EXPECT_EQ(jsonFile(out / "assets/colors.json")["LaunchBackgroundColor"], "#445566");
    EXPECT_EQ(jsonFile(out / "app.json")["shortcuts"],
              Json::parse(R"([{"name":"Cart","url":")" + site.url("/shop/cart") + "\"}]"));

    // A new name is refused and leaves the bundle as it was; the flag takes it.
    serveSite(R"({"name":"Fernwood Market","short_name":"Shop","start_url":"/shop/",
        "icons":[{"src":"/icon.svg","sizes":"any"}]})");
    const auto before = slurp(out / "app.json");
    // The message has to show both the old and the new name, so the owner can judge the change
    // before accepting it.
    expectFailure(tavrin(refresh), "name \"Fernwood Shop\" became \"Fernwood Market\"");
    EXPECT_EQ(slurp(out / "app.json"), before);
    auto changes = refresh;
    changes.push_back("--accept-identity-change");
    auto accepted = tavrin(changes);
    ASSERT_EQ(accepted.exitCode, 0) << accepted.err;
    EXPECT_EQ(jsonFile(out / "app.json")["name"], "Fernwood Market");
    EXPECT_EQ(jsonFile(out / "Info.json")["CFBundleDisplayName"], "Fernwood Market");
    // Accepting a new name does not touch the id the bundle was created with.
    EXPECT_EQ(jsonFile(out / "Info.json")["APP_ID"], "uk.co.fernwood.Shop");
    // After two refreshes and one refusal only the certificate files and the bundle may be left,
    // with no working or backup folder beside them.
    EXPECT_EQ(listing(directory.path()),
              (std::vector<std::string>{"ca.pem", "cert.pem", "key.pem", "shop-app"}));
}

}  // namespace
}  // namespace tavrin
