#include "ports/linux/FeedbackdHaptics.h"

namespace tavrin::linux {

FeedbackdHaptics::FeedbackdHaptics(GDBusConnection* connection, std::string appId)
    : connection_(GObjectPtr<GDBusConnection>::retain(connection)), appId_(std::move(appId)) {}

void FeedbackdHaptics::selectionChanged() {
    if (!connection_)
        return;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // -1: the event's own length. Nobody waits for the answer: a tap never waits for a haptic.
    dbus::callAndForget(connection_.get(),
                        {"org.sigxcpu.Feedback", "/org/sigxcpu/Feedback", "org.sigxcpu.Feedback"},
                        "TriggerFeedback",
                        g_variant_new("(ssa{sv}i)", appId_.c_str(), selectionEvent, &hints, -1));
}

}  // namespace tavrin::linux
