#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ports/gtk/app/SwitchPixels.h"
#include "ports/linux/GLibPtr.h"

namespace tavrin::gtk {

// How long a tab switch takes to reach the screen:
// - {"event": "tab-shown", "tab", "frameMs"}: from the tap to the end of the first frame painted
//   after the window drew the switch;
// - {"event": "tab-content-shown", "tab", "contentMs", "framesWithout"}: from the tap to the end of
//   the frame the page's own pixels came with, read back from the screen where the display allows
//   it (X11), once the page has said it drew. framesWithout counts the frames painted after the
//   switch without the page (blank, still drawing, or another page); contentMs is null when no
//   frame showed it.
class TabShownTiming : public std::enable_shared_from_this<TabShownTiming> {
public:
    using Report = std::function<void(const nlohmann::json&)>;

    // After the page says it drew, its area is read this much later: the frame it drew is on
    // screen by then.
    static constexpr guint settleDelayMs = 50;

    // Without readsScreen no switch is timed by its pixels: no tab-content-shown.
    TabShownTiming(Report report, bool readsScreen)
        : report_(std::move(report)), readsScreen_(readsScreen) {}

    // A tap switched the shown tab to id, whose page is page (null when none), at tappedAt
    // (monotonic microseconds). Returns the switch's number, for pageShown.
    unsigned tapped(const std::string& id, GtkWidget* page, gint64 tappedAt);
    // The window has drawn the current model: a switch tapped before it is on the next frame.
    void drawn(GtkWidget* window);
    // The page of the switch with this number has drawn since it became visible; nothing when a
    // later switch came since.
    void pageShown(unsigned switchNumber);

private:
    struct Pending {
        std::string id;
        gint64 tappedAt = 0;  // monotonic microseconds
        bool armed = false;   // the switch is drawn: the next painted frame shows it
    };

    void framePainted();
    void settle();

    Report report_;
    bool readsScreen_;
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    std::optional<Pending> pending_;
    SwitchPixels pixels_;
    unsigned switches_ = 0;
    bool pixelsArmed_ = false;  // the watched switch is drawn: frames from now on show it
    linux::GObjectPtr<GtkWidget> page_;
    GdkFrameClock* paintClock_ = nullptr;
    linux::SignalConnection afterPaint_;
};

}  // namespace tavrin::gtk
