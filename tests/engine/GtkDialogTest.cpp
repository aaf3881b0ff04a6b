// The app's own dialogs for a page's alert, confirm and prompt, drawn by GTK.
#include <adwaita.h>

#include "ports/gtk/presenter/GtkPresenter.h"
#include "src/shell/ScriptDialog.h"
#include "tests/engine/EngineFixture.h"

namespace tavrin::test {

using namespace tavrin::gtk;

namespace {

// Drives the app's dialogs through a live GTK display. The fixture opens a window and gives it to
// the presenter; each test then puts a dialog on top with a callback that records the answer,
// waits until a named widget inside it has a size, and answers by button label through respond.
// The answer is checked straight after respond returns, with no further wait, so the callback has
// to have run by then.
class GtkDialogTest : public EngineTest {
protected:
    GtkDialogTest() {
        // This has to come before the first widget is made, because it initialises GTK as well as
        // libadwaita.
        adw_init();
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
        gtk_window_present(GTK_WINDOW(window));
        presenter_.setWindow(GTK_WINDOW(window));
    }

    // The widget named name in the open dialog, once it has its size.
    GtkWidget* shown(const char* name) {
        // Kept outside the polled lambda, so a widget found in one round is not searched for again
        // and later rounds only wait for its width.
        GtkWidget* found = nullptr;
        waitFor([&] {
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; !found && i < g_list_model_get_n_items(toplevels); ++i) {
                // The model hands out a new reference for each item, which is why every pass ends
                // with an unref. The widget that is returned is only borrowed and lasts no longer
                // than its dialog.
                auto* top = GTK_WIDGET(g_list_model_get_item(toplevels, i));
                if (ADW_IS_MESSAGE_DIALOG(top))
                    found = named(top, name);
                g_object_unref(top);
            }
            // A widget that exists but has not been laid out yet has width 0, so finding it is not
            // enough.
            return found && gtk_widget_get_width(found) > 0;
        });
        return found;
    }

    // Searches depth first, testing the widget itself before its children, and gives null when
    // nothing below it has the name.
    static GtkWidget* named(GtkWidget* widget, const char* name) {
        if (g_strcmp0(gtk_widget_get_name(widget), name) == 0)
            return widget;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child)) {
            if (auto* found = named(child, name))
                return found;
        }
        return nullptr;
    }

    NavigationPolicy policy_{"https://site.localhost/"};
    gtk::GtkPresenter presenter_;
};

TEST_F(GtkDialogTest, ALongUnbrokenMessageShowsWithoutStallingTheApp) {
    // With no space to break at, the 4096 characters form a single word, which is the hard case
    // for line wrapping.
    const std::string message(4096, 'x');
    bool answered = false;
    // Created before the dialog is presented, so that building and laying out the message fall
    // within the watched time.
    StallWatch watch;
    ASSERT_TRUE(presenter_.presentOnTop(
        makeAlertDialog(policy_, message, Once<>("alert", [&] { answered = true; }))));
    auto* label = shown("tavrin-dialog-message");
    ASSERT_TRUE(label) << "the message was never laid out";
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(label)), message);
    EXPECT_LT(watch.longest(), std::chrono::seconds(3)) << "the app stalled";
    ASSERT_TRUE(presenter_.respond("OK"));
    EXPECT_TRUE(answered);
}

TEST_F(GtkDialogTest, PromptTextComesBackWholeWhenTheUserKeepsIt) {
    // A text field holds at most 65,535 characters.
    for (std::size_t length : {std::size_t{65'534}, std::size_t{65'535}, std::size_t{70'000}}) {
        SCOPED_TRACE(length);
        // The last character takes two bytes in UTF-8, so the text has length characters but
        // length + 1 bytes: for 65,535 that is 65,534 x's and 65,536 bytes. Counting bytes instead
        // of characters would therefore show up at the limit.
        const std::string text = std::string(length - 1, 'x') + "\xC3\xA9";
        // The outer optional tells whether the callback ran, the inner one is what it was given.
        // With a single level, an answer without text would look like no answer.
        std::optional<std::optional<std::string>> answer;
        ASSERT_TRUE(presenter_.presentOnTop(makePromptDialog(
            policy_, "Name?", text,
            Once<std::optional<std::string>>(
                "prompt", [&](std::optional<std::string> given) { answer = std::move(given); }))));
        ASSERT_TRUE(shown("tavrin-dialog-field"));
        // No text is passed, which stands for a user who leaves the field alone. At 70,000
        // characters the field cannot hold the whole default, so the full text has to come from
        // somewhere other than the field.
        ASSERT_TRUE(presenter_.respond("OK"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, text);
    }
    // What the user typed comes back as typed.
    std::optional<std::optional<std::string>> answer;
    // The default is again longer than the field can hold, so this shows that restoring a long
    // default does not override an edit.
    ASSERT_TRUE(presenter_.presentOnTop(makePromptDialog(
        policy_, "Name?", std::string(70'000, 'x'),
        Once<std::optional<std::string>>(
            "prompt", [&](std::optional<std::string> given) { answer = std::move(given); }))));
    ASSERT_TRUE(shown("tavrin-dialog-field"));
    ASSERT_TRUE(presenter_.respond("OK", "Ada"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::optional<std::string>("Ada"));
}

}  // namespace
}  // namespace tavrin::test
