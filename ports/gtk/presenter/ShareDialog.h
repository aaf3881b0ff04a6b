#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "ports/gtk/widgets/GtkSupport.h"
#include "src/platform/Presenter.h"

namespace tavrin::gtk {

// The share sheet of a desktop: a dialog offering what can be done with the shared items here.
// Text: "Copy text" and "Send by email"; an address: "Copy link", "Open in browser" and "Send
// by email"; a file (a finished download): "Save" (a copy in the Downloads folder), "Save as…",
// "Open" and "Open folder". "Cancel" closes it.
class ShareDialog {
public:
    // How the dialog's actions report their outcome once the dialog is gone.
    struct Feedback {
        // A short message on the app window (a toast).
        std::function<void(const std::string& text)> say;
        // One event for scripted runs.
        std::function<void(const nlohmann::json& event)> event;
    };

    static GtkWidget* create(GtkWindow* parent, const ShareSheet& sheet, Feedback feedback);
    // The items and the offered actions, for event output.
    static nlohmann::json describe(const ShareSheet& sheet);
    // The mailto: address of a message with the shared text and address in its body.
    static std::string mailto(const ShareSheet& sheet);
};

}  // namespace tavrin::gtk
