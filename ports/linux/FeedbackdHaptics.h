#pragma once

#include <gio/gio.h>

#include <string>

#include "ports/linux/DBus.h"
#include "src/platform/Haptics.h"

namespace tavrin::linux {

// Haptic feedback through feedbackd (org.sigxcpu.Feedback on the session bus). Where no feedbackd
// runs, the call finds nobody and there is no haptic.
class FeedbackdHaptics final : public Haptics {
public:
    static constexpr const char* selectionEvent = "button-pressed";

    // connection: the session bus; appId: the app feedbackd applies its per-app settings to.
    FeedbackdHaptics(GDBusConnection* connection, std::string appId);

    void selectionChanged() override;

private:
    GObjectPtr<GDBusConnection> connection_;
    std::string appId_;
};

}  // namespace tavrin::linux
