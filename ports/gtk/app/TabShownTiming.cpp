/*
 * Times a tab switch and reports up to two events: tab-shown for the first frame painted once the
 * switch is armed, and tab-content-shown for the page's own pixels. tapped starts a switch, drawn
 * arms it, framePainted runs after each paint of the window's frame clock, and pageShown leads to
 * settle after a delay. A newer tap replaces the switch in progress, and the number tapped returns
 * lets late calls for the older one be ignored.
 */
#include "ports/gtk/app/TabShownTiming.h"

#include <utility>

#include "ports/gtk/app/ScreenPixels.h"

namespace tavrin::gtk {
namespace {

double milliseconds(gint64 microseconds) {
    return static_cast<double>(microseconds) / 1000.0;
}

}  // namespace

unsigned TabShownTiming::tapped(const std::string& id, GtkWidget* page, gint64 tappedAt) {
    pending_ = Pending{id, tappedAt};
    pixelsArmed_ = false;
    page_.reset();
    // Where the screen cannot (or is not to) be read back, no switch is timed by its pixels.
    if (readsScreen_ && screenReadable(page)) {
        pixels_.switched(id, milliseconds(tappedAt));
        page_ = linux::GObjectPtr<GtkWidget>::retain(page);
    } else {
        pixels_ = SwitchPixels();
    }
    return ++switches_;
}

void TabShownTiming::drawn(GtkWidget* window) {
    // Frames painted between the tap and this call do not count. A window without a frame clock,
    // such as an unrealized one, drops the switch unreported.
    if (!pending_ || pending_->armed)
        return;
    auto* clock = gtk_widget_get_frame_clock(window);
    if (!clock) {
        pending_.reset();
        return;
    }
    if (clock != paintClock_) {
        paintClock_ = clock;
        afterPaint_ = linux::connectSignal<void(GdkFrameClock*)>(clock, "after-paint", guard_,
                                                                 [weak = weak_from_this()] {
                                                                     if (auto self = weak.lock())
                                                                         self->framePainted();
                                                                 });
    }
    pending_->armed = true;
    pixelsArmed_ = pixels_.watching();
    // Without a queued draw an idle window might paint no frame, and the armed switch would go on
    // waiting.
    gtk_widget_queue_draw(window);
}

void TabShownTiming::framePainted() {
    // Read before any reporting or pixel reading, so their cost stays out of the figure: a tap at
    // 5000000 and a frame at 5016700 give 16.7.
    const gint64 now = g_get_monotonic_time();
    if (pending_ && pending_->armed) {
        const auto shown = *std::exchange(pending_, std::nullopt);
        report_({{"event", "tab-shown"},
                 {"tab", shown.id},
                 {"frameMs", milliseconds(now - shown.tappedAt)}});
    }
    if (pixelsArmed_ && pixels_.wantsFrame())
        pixels_.painted(milliseconds(now), screenArea(page_.get()));
}

void TabShownTiming::pageShown(unsigned switchNumber) {
    if (switchNumber != switches_ || !pixelsArmed_ || !pixels_.watching())
        return;
    // A switch coming meanwhile has a watch of its own: this reading is only for this one.
    struct Later {
        std::weak_ptr<TabShownTiming> timing;
        unsigned switchNumber;
    };
    // The timer holds a weak pointer, so it does not prolong this object's life; the destroy
    // notify frees Later.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, settleDelayMs,
        +[](gpointer data) -> gboolean {
            const auto* later = static_cast<Later*>(data);
            if (auto self = later->timing.lock(); self && self->switches_ == later->switchNumber)
                self->settle();
            return G_SOURCE_REMOVE;
        },
        new Later{weak_from_this(), switchNumber},
        +[](gpointer data) { delete static_cast<Later*>(data); });
}

void TabShownTiming::settle() {
    // The page is read before its reference is dropped. A null contentMs means no painted frame
    // was found to show it.
    auto settled = pixels_.settle(screenArea(page_.get()));
    pixelsArmed_ = false;
    page_.reset();
    if (!settled)
        return;
    report_({{"event", "tab-content-shown"},
             {"tab", settled->tab},
             {"contentMs", settled->contentMs ? nlohmann::json(*settled->contentMs) : nullptr},
             {"framesWithout", settled->framesWithout}});
}

}  // namespace tavrin::gtk
