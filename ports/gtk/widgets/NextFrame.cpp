/*
 * Runs a callback once, after a widget's next paint or when a time limit passes, whichever comes
 * first. The paint handler only posts end to the loop, so the callback runs outside the paint.
 */
#include "ports/gtk/widgets/NextFrame.h"

#include <utility>

#include "src/base/WeakCallback.h"

namespace tavrin::gtk {

std::shared_ptr<NextFrame> NextFrame::after(GtkWidget* widget, MainLoop& loop,
                                            MainLoop::Duration limit, std::function<void()> done) {
    auto watch = std::make_shared<NextFrame>(loop, std::move(done));
    watch->limit_ = loop.schedule(limit, weakCallback(watch, [](NextFrame& self) { self.end(); }));
    // Without a widget or its frame clock, the limit alone ends the wait.
    if (auto* clock = widget ? gtk_widget_get_frame_clock(widget) : nullptr) {
        watch->painted_ = linux::connectSignal<void(GdkFrameClock*)>(
            clock, "after-paint", watch, [weak = std::weak_ptr<NextFrame>(watch)] {
                auto self = weak.lock();
                if (!self)
                    return;
                self->painted_ = {};
                self->loop_.post(weakCallback(weak, [](NextFrame& later) { later.end(); }));
            });
        gtk_widget_queue_draw(widget);
    }
    return watch;
}

NextFrame::NextFrame(MainLoop& loop, std::function<void()> done)
    : loop_(loop), done_(std::move(done)) {}

void NextFrame::end() {
    painted_ = {};
    limit_.cancel();
    // The limit and a posted paint may both get here; taking done_ out first lets only the earlier
    // one run it.
    if (auto done = std::exchange(done_, nullptr))
        done();
}

}  // namespace tavrin::gtk
