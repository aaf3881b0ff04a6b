#include "ports/linux/GioPathMonitor.h"

namespace tavrin::linux {

struct GioPathMonitor::Watch {
    std::function<void(PathStatus)> onUpdate;
    std::optional<PathStatus> last;

    void report(PathStatus status) {
        last = status;
        if (onUpdate)
            onUpdate(status);
    }
};

namespace {

// Route changes (the netlink backend, and NetworkManager's own base) are always reported, as the
// path may have moved even when the status stayed.
void networkChanged(GNetworkMonitor* monitor, gboolean, gpointer data) {
    static_cast<GioPathMonitor::Watch*>(data)->report(GioPathMonitor::status(monitor));
}

// NetworkManager's backend reports its state only through these properties, without a route
// change: "disconnected" to "connected" may come this way alone. One state change notifies both
// properties, so only an actual change of the status is passed on.
void propertyChanged(GObject* monitor, GParamSpec*, gpointer data) {
    auto* watch = static_cast<GioPathMonitor::Watch*>(data);
    const auto status = GioPathMonitor::status(G_NETWORK_MONITOR(monitor));
    if (watch->last != status)
        watch->report(status);
}

}  // namespace

GioPathMonitor::GioPathMonitor(MainLoop& loop, GNetworkMonitor* monitor)
    : loop_(loop),
      monitor_(
          G_NETWORK_MONITOR(g_object_ref(monitor ? monitor : g_network_monitor_get_default()))) {}

GioPathMonitor::~GioPathMonitor() {
    cancel();
    g_object_unref(monitor_);
}

PathStatus GioPathMonitor::status(GNetworkMonitor* monitor) {
    if (!g_network_monitor_get_network_available(monitor))
        return PathStatus::unsatisfied;
    switch (g_network_monitor_get_connectivity(monitor)) {
        case G_NETWORK_CONNECTIVITY_LOCAL:
            return PathStatus::unsatisfied;
        case G_NETWORK_CONNECTIVITY_LIMITED:
        case G_NETWORK_CONNECTIVITY_PORTAL:
        case G_NETWORK_CONNECTIVITY_FULL:
            return PathStatus::satisfied;
    }
    return PathStatus::satisfied;
}

void GioPathMonitor::start(std::function<void(PathStatus)> onUpdate) {
    cancel();
    watch_ = std::make_shared<Watch>(Watch{std::move(onUpdate), std::nullopt});
    // The signals hold the watch by pointer; cancel() disconnects before the watch goes.
    handlers_ = {
        g_signal_connect(monitor_, "network-changed", G_CALLBACK(networkChanged), watch_.get()),
        g_signal_connect(monitor_, "notify::network-available", G_CALLBACK(propertyChanged),
                         watch_.get()),
        g_signal_connect(monitor_, "notify::connectivity", G_CALLBACK(propertyChanged),
                         watch_.get()),
    };
    loop_.post([weak = std::weak_ptr<Watch>(watch_), monitor = monitor_] {
        if (auto watch = weak.lock())
            watch->report(status(monitor));
    });
}

void GioPathMonitor::cancel() {
    for (auto handler : handlers_) {
        if (handler)
            g_signal_handler_disconnect(monitor_, handler);
    }
    handlers_ = {};
    watch_.reset();
}

}  // namespace tavrin::linux
