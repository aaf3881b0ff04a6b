// The toolkit's theme before and after libadwaita starts: the style sheet libadwaita throws away
// is never parsed, and what libadwaita finds in the environment is what the user left there.
// Each case runs in a process of its own, since the toolkit makes its settings once per process.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "ports/gtk/widgets/EmptyToolkitTheme.h"

namespace tavrin::gtk {
namespace {

// A button's natural height: a few pixels more than its label under a real theme's padding and
// minimum height, the label's alone under the empty theme.
int buttonHeight() {
    GtkWidget* window = gtk_window_new();
    GtkWidget* button = gtk_button_new_with_label("Retry");
    gtk_window_set_child(GTK_WINDOW(window), button);
    int minimum = 0;
    int natural = 0;
    gtk_widget_measure(button, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
    return natural;
}

std::string environmentTheme() {
    const char* value = g_getenv("GTK_THEME");
    return value ? value : "(unset)";
}

struct Seen {
    std::string themeBeforeLibadwaita;  // the environment once the settings exist
    int heightBeforeLibadwaita = 0;
    int heightAfterLibadwaita = 0;
};

// The app's order: the theme named before the toolkit starts, the settings made at startup, then
// libadwaita.
std::optional<Seen> startAsTheApp() {
    auto theme = EmptyToolkitTheme::untilSettingsExist();
    if (!gtk_init_check())
        return std::nullopt;
    theme.settingsMade(gdk_display_get_default());
    Seen seen;
    seen.themeBeforeLibadwaita = environmentTheme();
    seen.heightBeforeLibadwaita = buttonHeight();
    adw_init();
    seen.heightAfterLibadwaita = buttonHeight();
    return seen;
}

// Runs the check in a fresh process; its stderr says what went wrong.
#define EXPECT_IN_FRESH_PROCESS(body)                   \
    do {                                                \
        GTEST_FLAG_SET(death_test_style, "threadsafe"); \
        EXPECT_EXIT(                                    \
            {                                           \
                std::string failure = (body)();         \
                std::cerr << failure;                   \
                std::exit(failure.empty() ? 0 : 1);     \
            },                                          \
            ::testing::ExitedWithCode(0), "");          \
    } while (false)

std::string describe(const Seen& seen) {
    return "GTK_THEME " + seen.themeBeforeLibadwaita + ", button " +
           std::to_string(seen.heightBeforeLibadwaita) + " px before libadwaita, " +
           std::to_string(seen.heightAfterLibadwaita) + " px after\n";
}

TEST(EmptyToolkitThemeTest, WithNoThemeNamedTheToolkitsSheetIsSkippedAndLibadwaitaStylesTheApp) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        GTEST_SKIP() << "no display";
    EXPECT_IN_FRESH_PROCESS([]() -> std::string {
        g_unsetenv("GTK_THEME");
        auto seen = startAsTheApp();
        if (!seen)
            return "no display\n";
        // Left unset for libadwaita, which otherwise leaves its own style sheet out, and for
        // every program the app starts.
        if (seen->themeBeforeLibadwaita != "(unset)")
            return "the name was not taken back: " + describe(*seen);
        // The empty theme was in force until libadwaita came.
        if (seen->heightBeforeLibadwaita >= seen->heightAfterLibadwaita)
            return "not the empty theme first: " + describe(*seen);
        return "";
    });
}

TEST(EmptyToolkitThemeTest, AThemeTheUserNamesIsKept) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        GTEST_SKIP() << "no display";
    EXPECT_IN_FRESH_PROCESS([]() -> std::string {
        // The toolkit's own theme under the name it also answers to.
        g_setenv("GTK_THEME", "Adwaita", TRUE);
        auto seen = startAsTheApp();
        if (!seen)
            return "no display\n";
        if (seen->themeBeforeLibadwaita != "Adwaita")
            return "the user's theme was changed: " + describe(*seen);
        // Styled by the user's theme from the start.
        if (seen->heightBeforeLibadwaita != seen->heightAfterLibadwaita)
            return "not the user's theme throughout: " + describe(*seen);
        return "";
    });
}

}  // namespace
}  // namespace tavrin::gtk
