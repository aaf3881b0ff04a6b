// The window's header bar: the shown page's title under the window's, also as its tooltip.
#include <adwaita.h>
#include <gtest/gtest.h>

#include "ports/gtk/widgets/WindowHeader.h"

namespace tavrin::gtk {
namespace {

class WindowHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        adw_init();
        window_ = linux::GObjectPtr<GtkWidget>::sink(gtk_window_new());
        gtk_window_set_title(GTK_WINDOW(window_.get()), "Fernwood Supply");
        header_ =
            std::make_unique<WindowHeader>(GTK_WINDOW(window_.get()), WindowHeader::Actions{});
        gtk_window_set_titlebar(GTK_WINDOW(window_.get()), header_->widget());
        gtk_window_present(GTK_WINDOW(window_.get()));
        auto* middle = adw_header_bar_get_title_widget(ADW_HEADER_BAR(header_->widget()));
        titles_ = gtk_stack_get_child_by_name(GTK_STACK(middle), "titles");
        notified_ = g_signal_connect_swapped(titles_, "notify::tooltip-text",
                                             G_CALLBACK(+[](int* count) { ++*count; }), &changes_);
    }

    void TearDown() override {
        if (titles_)
            g_signal_handler_disconnect(titles_, notified_);
        header_.reset();
        if (window_)
            gtk_window_destroy(GTK_WINDOW(window_.get()));
    }

    void show(const std::string& title) {
        WindowHeader::State state;
        state.canReload = true;
        state.pageTitle = title;
        header_->update(state);
    }
    std::string tooltip() const {
        const char* text = gtk_widget_get_tooltip_text(titles_);
        return text ? text : "(none)";
    }

    linux::GObjectPtr<GtkWidget> window_;
    std::unique_ptr<WindowHeader> header_;
    GtkWidget* titles_ = nullptr;
    gulong notified_ = 0;
    int changes_ = 0;
};

TEST_F(WindowHeaderTest, ThePagesTitleIsTheTooltipAndIsGivenAgainOnlyWhenItChanges) {
    const struct {
        const char* title;
        const char* tooltip;
        int changes;  // tooltip changes announced so far
    } steps[] = {
        {"Shop", "Shop", 1}, {"Shop", "Shop", 1},  // the page changed, its title did not: nothing
                                                   // to announce
        {"Cart", "Cart", 2}, {"", "(none)", 3},   {"", "(none)", 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title);
        show(step.title);
        EXPECT_EQ(tooltip(), step.tooltip);
        const char* subtitle = adw_window_title_get_subtitle(ADW_WINDOW_TITLE(titles_));
        EXPECT_STREQ(subtitle ? subtitle : "", step.title);
        EXPECT_EQ(changes_, step.changes);
    }
}

}  // namespace
}  // namespace tavrin::gtk
