#include "GioPathMonitor.h"

namespace tavrin {

struct GioPathMonitor::Watch {
    std::function<void(PathStatus)> onUpdate;
};

namespace {

void changed(GNetworkMonitor* monitor, gboolean, gpointer data) {
    auto* watch = static_cast<GioPathMonitor::Watch*>(data);
    if (watch->onUpdate)
        watch->onUpdate(GioPathMonitor::status(monitor));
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
    watch_ = std::make_shared<Watch>(Watch{std::move(onUpdate)});
    // The signal holds the watch by pointer; cancel() disconnects before the watch goes.
    handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(changed), watch_.get());
    loop_.post([weak = std::weak_ptr<Watch>(watch_), monitor = monitor_] {
        if (auto watch = weak.lock(); watch && watch->onUpdate)
            watch->onUpdate(status(monitor));
    });
}

void GioPathMonitor::cancel() {
    if (handler_)
        g_signal_handler_disconnect(monitor_, handler_);
    handler_ = 0;
    watch_.reset();
}

}  // namespace tavrin
