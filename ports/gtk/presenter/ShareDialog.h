#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/Presenter.h"
#include "screens/GtkSupport.h"

namespace tavrin::gtk {

// The share sheet of a desktop: a dialog offering what can be done with the shared items here.
// Text: "Copy text" and "Send by email"; an address: "Copy link", "Open in browser" and "Send
// by email"; a file: "Open" and "Open folder". "Cancel" closes it.
class ShareDialog {
public:
    static GtkWidget* create(GtkWindow* parent, const ShareSheet& sheet);
    // The items and the offered actions, for event output.
    static nlohmann::json describe(const ShareSheet& sheet);
    // The mailto: address of a message with the shared text and address in its body.
    static std::string mailto(const ShareSheet& sheet);
};

}  // namespace tavrin::gtk
