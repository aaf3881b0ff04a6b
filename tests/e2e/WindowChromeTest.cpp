// The window around the page as a desktop or phone user meets it: the header bar and where the
// tabs go at a window's width, the keyboard and the mouse's back and forward buttons (real
// presses on the test's X display).
#include <atomic>
#include <thread>

#include "AppFixture.h"
#include "support/Process.h"

namespace tavrin::test {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

bool isEvent(const nlohmann::json& line, const std::string& kind) {
    return line.value("event", "") == kind;
}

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

}  // namespace
}  // namespace tavrin::test
