// The window that holds only the splash while the app starts: the launch waits on its first
// frame, and nothing waited for runs once it has been handed over.
#include <gtest/gtest.h>

#include <chrono>

#include "ports/gtk/widgets/LaunchWindow.h"
#include "ports/linux/GLibMainLoop.h"

namespace tavrin::gtk {

using namespace std::chrono_literals;

namespace {

class LaunchWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A plain GtkApplication, as the app's: the launch window comes before libadwaita starts.
        application_ = linux::GObjectPtr<GtkApplication>::adopt(
            gtk_application_new("app.tavrin.LaunchWindowTest", G_APPLICATION_NON_UNIQUE));
        g_autoptr(GError) error = nullptr;
        if (!g_application_register(G_APPLICATION(application_.get()), nullptr, &error) ||
            !gdk_display_get_default())
            GTEST_SKIP() << "no display";
    }

    std::unique_ptr<LaunchWindow> present() {
        SplashView::Model model;
        model.background = Color{15, 155, 155, 255};
        LaunchWindow::Options options;
        options.width = 400;
        options.height = 720;
        options.title = "Launch";
        return LaunchWindow::present(GTK_APPLICATION(application_.get()), model, options);
    }

    // Runs the main loop until window has drawn frames more frames.
    bool drawFrames(GtkWidget* window, int frames) {
        int left = frames;
        const guint id = gtk_widget_add_tick_callback(
            window,
            +[](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
                gtk_widget_queue_draw(widget);
                return --*static_cast<int*>(data) > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            &left, nullptr);
        const bool drawn = loop.runUntil([&] { return left <= 0; }, 10s);
        if (!drawn)
            gtk_widget_remove_tick_callback(window, id);
        return drawn;
    }

    linux::GObjectPtr<GtkApplication> application_;
    linux::GLibMainLoop loop;
};

}  // namespace

TEST_F(LaunchWindowTest, WhatWaitsRunsOnceTheFirstFrameIsDrawnWellBeforeTheLimit) {
    auto launch = present();
    const auto mapped = launch->onScreen().mappedAt;
    EXPECT_TRUE(mapped) << "presented, the window is mapped at once";
    EXPECT_FALSE(launch->onScreen().firstFrameAt) << "nothing drawn yet";
    int runs = 0;
    launch->afterFirstFrame(60s, [&] { ++runs; });
    EXPECT_EQ(runs, 0) << "not before the frame";
    ASSERT_TRUE(loop.runUntil([&] { return runs > 0; }, 10s))
        << "the first frame never released it";
    const auto drawn = launch->onScreen().firstFrameAt;
    ASSERT_TRUE(drawn) << "the frame that released it is the window's first";
    EXPECT_GE(*drawn, mapped.value_or(0));
    auto parts = std::move(*launch).handOver();
    ASSERT_TRUE(drawFrames(parts.window.get(), 3));
    EXPECT_EQ(runs, 1);
    gtk_window_destroy(GTK_WINDOW(parts.window.get()));
}

// Asked once the first frame is drawn, the wait is over at once: no later frame, no limit.
TEST_F(LaunchWindowTest, WhatWaitsAfterTheFirstFrameRunsOnTheNextTurn) {
    auto launch = present();
    ASSERT_TRUE(loop.runUntil([&] { return launch->onScreen().firstFrameAt.has_value(); }, 10s));
    int runs = 0;
    launch->afterFirstFrame(60s, [&] { ++runs; });
    EXPECT_EQ(runs, 0) << "it runs after the call, not inside it";
    EXPECT_TRUE(loop.runUntil([&] { return runs > 0; }, 5s));
    auto parts = std::move(*launch).handOver();
    gtk_window_destroy(GTK_WINDOW(parts.window.get()));
}

TEST_F(LaunchWindowTest, NothingWaitedForRunsAfterTheWindowIsHandedOverWithItsSplashTakenOut) {
    auto launch = present();
    bool ran = false;
    // A limit that has passed by the next turn of the loop: only handing over keeps it from
    // running.
    launch->afterFirstFrame(1ms, [&] { ran = true; });
    auto parts = std::move(*launch).handOver();
    ASSERT_TRUE(parts.window && parts.splash);
    EXPECT_EQ(gtk_widget_get_parent(parts.splash->widget()), nullptr)
        << "the splash is out of the window, ready for its new place";
    EXPECT_EQ(adw_application_window_get_content(ADW_APPLICATION_WINDOW(parts.window.get())),
              nullptr);
    ASSERT_TRUE(drawFrames(parts.window.get(), 5));
    EXPECT_FALSE(ran);
    gtk_window_destroy(GTK_WINDOW(parts.window.get()));
}

}  // namespace tavrin::gtk
