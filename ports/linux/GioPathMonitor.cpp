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

GioPathMonitor::GioPathMonitor(MainLoop& loop, GNetworkMonitor* monitor)
    : loop_(loop),
      monitor_(GObjectPtr<GNetworkMonitor>::retain(monitor ? monitor
                                                           : g_network_monitor_get_default())) {}

GioPathMonitor::~GioPathMonitor() {
    cancel();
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
    // The handlers reach the watch only while it is the current one.
    auto* watch = watch_.get();
    // Route changes (the netlink backend, and NetworkManager's own base) are always reported, as
    // the path may have moved even when the status stayed.
    handlers_.push_back(connectSignal<void(GNetworkMonitor*, gboolean)>(
        monitor_.get(), "network-changed", watch_,
        [watch](GNetworkMonitor* monitor, gboolean) { watch->report(status(monitor)); }));
    // NetworkManager's backend reports its state only through these properties, without a route
    // change: "disconnected" to "connected" may come this way alone. One state change notifies
    // both properties, so only an actual change of the status is passed on.
    auto propertyChanged = [watch](GNetworkMonitor* monitor, GParamSpec*) {
        if (const auto now = status(monitor); watch->last != now)
            watch->report(now);
    };
    for (const char* property : {"notify::network-available", "notify::connectivity"}) {
        handlers_.push_back(connectSignal<void(GNetworkMonitor*, GParamSpec*)>(
            monitor_.get(), property, watch_, propertyChanged));
    }
    loop_.post([weak = std::weak_ptr<Watch>(watch_), monitor = monitor_.get()] {
        if (auto current = weak.lock())
            current->report(status(monitor));
    });
}

void GioPathMonitor::cancel() {
    handlers_.clear();
    watch_.reset();
}

}  // namespace tavrin::linux
