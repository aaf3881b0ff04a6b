#include "ports/gtk/app/TabShownTiming.h"

#include <utility>

#include "ports/gtk/widgets/GtkSupport.h"

namespace tavrin::gtk {

void TabShownTiming::tapped(const std::string& id, gint64 tappedAt) {
    pending_ = Pending{id, tappedAt};
}

void TabShownTiming::drawn(GtkWidget* window) {
    if (!pending_ || pending_->armed)
        return;
    auto* clock = gtk_widget_get_frame_clock(window);
    if (!clock) {
        pending_.reset();
        return;
    }
    if (clock != paintClock_) {
        paintClock_ = clock;
        afterPaint_ = linux::connectSignal<void(GdkFrameClock*)>(
            clock, "after-paint", guard_, [weak = weak_from_this()] {
                auto self = weak.lock();
                if (!self || !self->pending_ || !self->pending_->armed)
                    return;
                const auto shown = *std::exchange(self->pending_, std::nullopt);
                const double frameMs =
                    static_cast<double>(g_get_monotonic_time() - shown.tappedAt) / 1000.0;
                self->report_({{"event", "tab-shown"}, {"tab", shown.id}, {"frameMs", frameMs}});
            });
    }
    pending_->armed = true;
    gtk_widget_queue_draw(window);
}

}  // namespace tavrin::gtk
