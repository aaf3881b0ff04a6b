#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ports/linux/GLibPtr.h"

namespace tavrin::gtk {

// How long a tab switch takes to reach the screen: from the tap to the end of the first frame
// painted after the window drew the switch, reported as {"event": "tab-shown", "tab", "frameMs"}.
class TabShownTiming : public std::enable_shared_from_this<TabShownTiming> {
public:
    using Report = std::function<void(const nlohmann::json&)>;

    explicit TabShownTiming(Report report) : report_(std::move(report)) {}

    // A tap switched the shown tab to id at tappedAt (monotonic microseconds).
    void tapped(const std::string& id, gint64 tappedAt);
    // The window has drawn the current model: a switch tapped before it is on the next frame.
    void drawn(GtkWidget* window);

private:
    struct Pending {
        std::string id;
        gint64 tappedAt = 0;  // monotonic microseconds
        bool armed = false;   // the switch is drawn: the next painted frame shows it
    };

    Report report_;
    std::shared_ptr<int> guard_ = std::make_shared<int>();
    std::optional<Pending> pending_;
    GdkFrameClock* paintClock_ = nullptr;
    linux::SignalConnection afterPaint_;
};

}  // namespace tavrin::gtk
