// The window around the page as a desktop or phone user meets it: the header bar and where the
// tabs go at a window's width, the keyboard and the mouse's back and forward buttons (real
// presses on the test's X display), and colours that stay readable in the system's light and
// dark styles.
#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "tests/e2e/AppFixture.h"
#include "tests/support/Process.h"

namespace tavrin::test {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

// Where a screen event says the window's chrome is.
const nlohmann::json& chromeOf(const nlohmann::json& screen) {
    static const nlohmann::json none = nlohmann::json::object();
    auto found = screen.find("chrome");
    return found != screen.end() && found->is_object() ? *found : none;
}

class WindowChromeTest : public AppTest {
protected:
    // Runs xdotool with arguments; its output.
    static std::string xdotool(const std::vector<std::string>& arguments) {
        const auto result = runProcess(TAVRIN_XDOTOOL_PATH, arguments);
        EXPECT_EQ(result.exitCode, 0) << "xdotool failed: " << result.err;
        return result.out;
    }

    // The app's window on the display (the only one shown there).
    std::string windowId() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto found =
                runProcess(TAVRIN_XDOTOOL_PATH, {"search", "--onlyvisible", "--class", "."});
            if (found.exitCode == 0 && !found.out.empty())
                return found.out.substr(0, found.out.find('\n'));
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "no window shown";
        return "";
    }

    // Where the named widget is shown, as the app reports it.
    std::optional<nlohmann::json> bounds(const std::string& widget) {
        const auto from = app->printed();
        app->send({{"command", "bounds"}, {"widget", widget}});
        return app->waitFor(
            [&](const nlohmann::json& line) {
                return (isEvent(line, "bounds") && line.value("widget", "") == widget) ||
                       (isEvent(line, "reply") && !line.value("ok", true));
            },
            10s, from);
    }

    // Moves the pointer over the middle of the named widget and presses button there.
    void click(const std::string& widget, int button) {
        const auto where = bounds(widget);
        ASSERT_TRUE(where && isEvent(*where, "bounds")) << widget << " is not shown";
        const auto x =
            static_cast<int>(where->value("surfaceX", 0.0) + where->value("width", 0.0) / 2);
        const auto y =
            static_cast<int>(where->value("surfaceY", 0.0) + where->value("height", 0.0) / 2);
        xdotool({"mousemove", "--window", windowId(), std::to_string(x), std::to_string(y), "click",
                 std::to_string(button)});
    }

    // Gives the window the keyboard (there is no window manager to do it) and presses keys.
    void press(const std::string& keys) {
        const auto window = windowId();
        xdotool({"windowfocus", window});
        xdotool({"key", "--clearmodifiers", keys});
    }

    // The next screen (at or after from) that satisfies predicate.
    std::optional<nlohmann::json> screen(const std::function<bool(const nlohmann::json&)>& is,
                                         std::size_t from) {
        return app->waitFor([&](const nlohmann::json& line) { return isScreen(line) && is(line); },
                            30s, from);
    }

    std::optional<nlohmann::json> screenAt(const std::string& url, std::size_t from) {
        return screen([&](const auto& line) { return sessionOf(line).value("url", "") == url; },
                      from);
    }
};

// The window with its splash is on screen before the app starts anything else: the configuration
// is asked for only after the window was mapped. The window built around it then takes resizes
// like any other.
TEST_F(WindowChromeTest, TheSplashWindowIsOnScreenBeforeTheConfigurationIsAskedFor) {
    setTabs({{"Home", "house", "/"}, {"Shop", "storefront", "/shop"}});
    server->Get("/", [](const Request&, Response& response) {
        response.set_content(page("page"), "text/html");
    });
    launch();
    waitForReadyScreen();
    std::optional<double> mappedMs;
    std::optional<double> firstFrameMs;
    for (const auto& line : app->lines()) {
        if (isEvent(line, "window-mapped"))
            mappedMs = line.value("monotonicMs", 0.0);
        if (isEvent(line, "window-first-frame"))
            firstFrameMs = line.value("monotonicMs", 0.0);
    }
    ASSERT_TRUE(mappedMs) << "no window-mapped line";
    ASSERT_TRUE(firstFrameMs) << "no window-first-frame line";
    EXPECT_GE(*firstFrameMs, *mappedMs);
    std::optional<double> askedMs;
    for (const auto& request : server->requests()) {
        if (request.path == "/v1/config") {
            askedMs =
                std::chrono::duration<double, std::milli>(request.at.time_since_epoch()).count();
            break;
        }
    }
    ASSERT_TRUE(askedMs) << "the configuration was never asked for";
    EXPECT_LT(*mappedMs, *askedMs);

    const auto from = app->printed();
    app->send({{"command", "resize"}, {"width", 1280}, {"height", 800}});
    const auto wide =
        screen([](const auto& line) { return chromeOf(line).value("tabs", "") == "header"; }, from);
    EXPECT_TRUE(wide) << nlohmann::json(app->lines()).dump();
}

// With the configuration in the bundle the first page loads under the splash (the bundle's white,
// opaque), which hides the window: the header bar and the tabs under it are laid out but drawn
// only once it has gone, in the frame that shows the page.
TEST_F(WindowChromeTest, UnderTheSplashThePageLoadsWithTheChromeUndrawn) {
    setTabs({{"Home", "house", "/"}, {"Shop", "storefront", "/shop"}});
    server->Get("/", [](const Request&, Response& response) {
        response.set_content(page("page"), "text/html");
    });
    temp.write("bundle/bundled-config.json", configuration());
    launch();
    waitForReadyScreen();
    int covered = 0;
    for (const auto& line : app->lines()) {
        if (!isScreen(line))
            continue;
        const bool splash = line.value("splash", false);
        covered += splash;
        // A screen that does not say fails too: the default is the wrong answer.
        EXPECT_EQ(chromeOf(line).value("drawn", splash), !splash) << line.dump();
    }
    EXPECT_GT(covered, 0) << "no screen under the splash: " << nlohmann::json(app->lines()).dump();
}

TEST_F(WindowChromeTest, KeysAndTheMouseBackButtonNavigateAndCtrlWCloses) {
    ASSERT_TRUE(std::string(TAVRIN_XDOTOOL_PATH).find('/') != std::string::npos)
        << "xdotool is needed (scripts/setup installs it)";
    std::atomic<int> homeServed = 0;
    // The home page is tall and reports its scrolling; the first time, it moves on to /second,
    // so the tab has a page to go back to.
    server->Get("/", [&](const Request&, Response& response) {
        const int serial = ++homeServed;
        response.set_header("Cache-Control", "no-store");
        response.set_content(
            page("<div style='height:5000px'>tall</div><script>var t;"
                 "addEventListener('scroll',function(){clearTimeout(t);t=setTimeout(function(){"
                 "beacon({event:'scroll',y:scrollY});},200);});</script>",
                 serial),
            "text/html");
    });
    server->Get("/second", [](const Request&, Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(page("<script>beacon({event:'load'});</script>"), "text/html");
    });
    launch();
    waitForReadyScreen();

    // The page has the keyboard from the start: Page Down scrolls it without a click.
    press("Next");
    const auto scrolled =
        waitForBeacon([](const auto& beacon) { return beacon.value("event", "") == "scroll"; });
    ASSERT_TRUE(scrolled) << "Page Down did not reach the page";
    EXPECT_GT(scrolled->value("y", 0), 0);

    auto from = app->printed();
    app->send({{"command", "open"}, {"url", site("/second")}});
    ASSERT_TRUE(screenAt(site("/second"), from));
    ASSERT_TRUE(waitForBeacon([](const auto& b) { return b.value("path", "") == "/second"; }));

    // Alt+Left and Alt+Right, then the mouse's back button over the page.
    from = app->printed();
    press("alt+Left");
    ASSERT_TRUE(screenAt(site("/"), from)) << "Alt+Left did not go back";
    from = app->printed();
    press("alt+Right");
    ASSERT_TRUE(screenAt(site("/second"), from)) << "Alt+Right did not go forward";
    from = app->printed();
    click("session-page", 8);
    ASSERT_TRUE(screenAt(site("/"), from)) << "the back button did not go back";
    waitForReadyScreen(from);

    // The back button's press ended at the window: the page did not take it as a click.
    const auto after = app->printed();
    app->send({{"command", "describe"}});
    const auto described = screen([](const auto&) { return true; }, after);
    ASSERT_TRUE(described);
    EXPECT_EQ(sessionOf(*described).value("url", ""), site("/"));

    // Ctrl+W closes the window, which ends the app.
    press("ctrl+w");
    EXPECT_EQ(app->waitExit(30s), 0) << app->err();
}

// After a press of the mouse's back button over the page, nothing holds on to the pointer: the next
// click, on the error panel's Retry, reaches Retry and not the page hidden under the panel, every
// point of which is a link to a file that would be downloaded.
TEST_F(WindowChromeTest, AClickAfterTheBackButtonReachesRetryAndNotTheHiddenPage) {
    std::atomic<int> homeServed = 0;
    server->Get("/", [&](const Request&, Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(page("<a href='/file.bin' style='position:fixed;inset:0'>file</a>"
                                  "<script>beacon({event:'load'});</script>",
                                  ++homeServed),
                             "text/html");
    });
    server->Get("/file.bin", [](const Request&, Response& response) {
        response.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
        response.set_content("file", "application/octet-stream");
    });
    server->Get("/broken", [](const Request&, Response& response) { response.status = 500; });
    launch();
    waitForReadyScreen();

    click("session-page", 8);
    // A failed page puts the error panel over the page, which stays underneath.
    auto from = app->printed();
    app->send({{"command", "open"}, {"url", site("/broken")}});
    ASSERT_TRUE(screen([](const auto& line) { return sessionOf(line).contains("error"); }, from));

    click("retry", 1);
    EXPECT_TRUE(
        waitForBeacon([](const auto& beacon) { return beacon.value("serial", 0) == 2; }, 15s))
        << "Retry did not reload the page";
    EXPECT_EQ(requestsFor(*server, "/file.bin"), 0u) << "the click reached the hidden page";
}

TEST_F(WindowChromeTest, WideWindowsHaveTheTabsInTheHeaderNarrowOnesAtTheBottom) {
    setTabs({{"Home", "house", "/"}, {"Shop", "storefront", "/shop"}});
    setHiddenPaths({"/checkout"});
    for (const char* path : {"/", "/shop", "/checkout"}) {
        server->Get(path, [](const Request&, Response& response) {
            response.set_content(page("page"), "text/html");
        });
    }
    launch();
    waitForReadyScreen();
    auto resized = [&](int width, int height) {
        const auto from = app->printed();
        app->send({{"command", "resize"}, {"width", width}, {"height", height}});
        app->send({{"command", "describe"}});
        // The window's own area: what was asked for, less any frame the window draws itself.
        const int expected = std::max(width, 360);
        return screen(
            [&](const auto& line) {
                const int shown = chromeOf(line).value("width", 0);
                return shown >= expected - 20 && shown <= expected;
            },
            from);
    };
    struct Case {
        int width;
        const char* tabs;
    };
    for (const auto& [width, tabs] :
         {Case{1280, "header"}, Case{360, "bottom"}, Case{200, "bottom"}, Case{1280, "header"}}) {
        const auto shown = resized(width, 800);
        ASSERT_TRUE(shown) << "the window did not take the width " << width
                           << nlohmann::json(app->lines()).dump();
        EXPECT_EQ(chromeOf(*shown).value("tabs", ""), tabs) << width;
        EXPECT_TRUE(chromeOf(*shown).value("headerBar", false)) << width;
    }
    // A tap moves the selection in the header's tabs.
    auto from = app->printed();
    app->send({{"command", "tap"}, {"tab", "Shop/shop"}});
    ASSERT_TRUE(screenAt(site("/shop"), from));
    // On a hidden path neither place shows the tabs.
    from = app->printed();
    app->send({{"command", "open"}, {"url", site("/checkout")}});
    const auto hidden = screenAt(site("/checkout"), from);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(chromeOf(*hidden).value("tabs", ""), "none");
    const auto narrow = resized(360, 800);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(chromeOf(*narrow).value("tabs", ""), "none");

    // Ctrl+Q quits.
    press("ctrl+q");
    EXPECT_EQ(app->waitExit(30s), 0) << app->err();
}

// The relative luminance of an sRGB colour.
double luminance(const std::array<int, 3>& rgb) {
    const double weights[] = {0.2126, 0.7152, 0.0722};
    double sum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const double value = rgb[i] / 255.0;
        sum += weights[i] *
               (value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4));
    }
    return sum;
}

// Within a region of a picture: the most common colour (its background) and the strongest
// contrast any pixel makes with it.
struct Region {
    std::array<int, 3> background{};
    double strongestContrast = 1;
};

std::optional<Region> regionOf(const std::filesystem::path& file, const nlohmann::json& bounds) {
    auto* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    if (!texture)
        return std::nullopt;
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    std::vector<guchar> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                               4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    const int left = std::max(0, static_cast<int>(bounds.value("x", 0.0)));
    const int top = std::max(0, static_cast<int>(bounds.value("y", 0.0)));
    const int right = std::min(width, left + static_cast<int>(bounds.value("width", 0.0)));
    const int bottom = std::min(height, top + static_cast<int>(bounds.value("height", 0.0)));
    std::vector<std::array<int, 3>> colours;
    std::map<std::array<int, 3>, int> counts;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            // Downloads are B, G, R, A in memory.
            const auto* pixel =
                &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) *
                        4];
            colours.push_back({pixel[2], pixel[1], pixel[0]});
            ++counts[colours.back()];
        }
    }
    if (counts.empty())
        return std::nullopt;
    Region region;
    region.background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                        })->first;
    const double background = luminance(region.background) + 0.05;
    for (const auto& colour : colours) {
        const double value = luminance(colour) + 0.05;
        region.strongestContrast = std::max(
            region.strongestContrast, std::max(value, background) / std::min(value, background));
    }
    return region;
}

class WindowStyleTest : public WindowChromeTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { setenv("ADW_DEBUG_COLOR_SCHEME", GetParam(), 1); }
    void TearDown() override { unsetenv("ADW_DEBUG_COLOR_SCHEME"); }
};

INSTANTIATE_TEST_SUITE_P(SystemStyles, WindowStyleTest,
                         testing::Values("prefer-light", "prefer-dark"), [](const auto& style) {
                             return std::string(style.param) == "prefer-dark" ? "Dark" : "Light";
                         });

// On the configured white, the error panel's text and symbol and the unselected tab's label stand
// out in either system style.
TEST_P(WindowStyleTest, TheErrorPanelAndTabLabelsStayReadable) {
    setTabs({{"Home", "house", "/"}, {"Shop", "storefront", "/shop"}});
    server->Get("/", [](const Request&, Response& response) { response.status = 500; });
    launch();
    // The launch ends on the error, with the window drawn.
    const auto failed =
        app->waitFor([](const nlohmann::json& line) { return isEvent(line, "launch"); }, 30s);
    ASSERT_TRUE(failed) << app->err();
    ASSERT_TRUE(failed->contains("error")) << *failed;
    const auto shot = temp / "shot.png";
    const auto from = app->printed();
    app->send({{"command", "screenshot"}, {"file", shot.string()}});
    ASSERT_TRUE(
        app->waitFor([](const auto& line) { return isEvent(line, "screenshot"); }, 10s, from))
        << app->err() << [&] {
               std::string all;
               for (const auto& line : app->lines())
                   all += line.dump() + "\n";
               return all;
           }();
    struct Case {
        const char* widget;
        double minimum;
    };
    for (const auto& [widget, minimum] :
         {Case{"error-text", 4.5}, Case{"error-icon", 3.0}, Case{"Shop/shop", 4.5}}) {
        const auto where = bounds(widget);
        ASSERT_TRUE(where && isEvent(*where, "bounds")) << widget << " is not shown";
        const auto region = regionOf(shot, *where);
        ASSERT_TRUE(region) << widget;
        EXPECT_EQ(region->background, (std::array<int, 3>{255, 255, 255}))
            << widget << " is not on the configured background";
        EXPECT_GE(region->strongestContrast, minimum) << widget << " does not stand out";
    }
}

}  // namespace
}  // namespace tavrin::test
