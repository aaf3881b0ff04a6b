// Work that waits for a window's next frame: it runs after that frame, on a later turn of the
// loop, and after a limit when the window draws nothing.
#include <gtest/gtest.h>

#include <chrono>

#include "ports/gtk/widgets/NextFrame.h"
#include "ports/linux/GLibMainLoop.h"
#include "ports/sim/VirtualMainLoop.h"

namespace tavrin::gtk {

using namespace std::chrono_literals;

namespace {

// A window on screen and what its frame clock has done so far.
class Frames {
public:
    Frames() : window_(gtk_window_new()) {
        gtk_window_present(GTK_WINDOW(window_));
        clock_ = gtk_widget_get_frame_clock(window_);
        paint_ = g_signal_connect(clock_, "paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                      static_cast<Frames*>(data)->painting = true;
                                  }),
                                  this);
        painted_ =
            g_signal_connect(clock_, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                 auto* self = static_cast<Frames*>(data);
                                 self->painting = false;
                                 ++self->drawn;
                             }),
                             this);
    }
    ~Frames() {
        g_signal_handler_disconnect(clock_, paint_);
        g_signal_handler_disconnect(clock_, painted_);
        gtk_window_destroy(GTK_WINDOW(window_));
    }

    GtkWidget* window() const { return window_; }
    // Runs loop until the window has drawn count more frames.
    bool draw(linux::GLibMainLoop& loop, int count) {
        for (int i = 0; i < count; ++i) {
            gtk_widget_queue_draw(window_);
            const int before = drawn;
            if (!loop.runUntil([&] { return drawn > before; }, 10s))
                return false;
        }
        return true;
    }

    int drawn = 0;
    bool painting = false;

private:
    GtkWidget* window_;
    GdkFrameClock* clock_ = nullptr;
    gulong paint_ = 0;
    gulong painted_ = 0;
};

class NextFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
    }

    linux::GLibMainLoop loop;
};

}  // namespace

TEST_F(NextFrameTest, RunsOnceAfterTheWindowsNextFrameNotInsideIt) {
    Frames frames;
    ASSERT_TRUE(frames.draw(loop, 1));
    int runs = 0;
    int drawnAtRun = -1;
    bool ranInPaint = false;
    int frameEnds = 0;
    int frameEndsAtRun = -1;
    auto watch = NextFrame::after(frames.window(), loop, 60s, [&] {
        ++runs;
        drawnAtRun = frames.drawn;
        frameEndsAtRun = frameEnds;
        ranInPaint = frames.painting;
    });
    // Connected after the watch's own: it runs last in each frame's after-paint.
    auto* clock = gtk_widget_get_frame_clock(frames.window());
    const gulong ended = g_signal_connect(
        clock, "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer data) { ++*static_cast<int*>(data); }), &frameEnds);
    EXPECT_EQ(runs, 0) << "never inside the call";
    ASSERT_TRUE(loop.runUntil([&] { return runs > 0; }, 10s)) << "no frame ended the wait";
    EXPECT_EQ(drawnAtRun, 2) << "the frame after the call, not a later one";
    EXPECT_FALSE(ranInPaint);
    EXPECT_EQ(frameEndsAtRun, 1) << "inside the frame, before its after-paint had ended";
    ASSERT_TRUE(frames.draw(loop, 2));
    EXPECT_EQ(runs, 1);
    g_signal_handler_disconnect(clock, ended);
}

TEST_F(NextFrameTest, AWindowThatDrawsNothingEndsTheWaitAtTheLimit) {
    sim::VirtualMainLoop virtualLoop;
    // Never realized, the window has no frame clock and draws no frame.
    GtkWidget* window = gtk_window_new();
    int runs = 0;
    auto watch = NextFrame::after(window, virtualLoop, 500ms, [&] { ++runs; });
    virtualLoop.advance(499ms);
    EXPECT_EQ(runs, 0);
    virtualLoop.advance(1ms);
    EXPECT_EQ(runs, 1);
    virtualLoop.advance(10s);
    EXPECT_EQ(runs, 1);
    gtk_window_destroy(GTK_WINDOW(window));
}

TEST_F(NextFrameTest, NothingRunsOnceTheWatchIsGone) {
    Frames frames;
    bool ran = false;
    auto watch = NextFrame::after(frames.window(), loop, 1ms, [&] { ran = true; });
    watch.reset();
    ASSERT_TRUE(frames.draw(loop, 2));
    EXPECT_FALSE(ran);
}

}  // namespace tavrin::gtk
