#include "src/utils/NetworkMonitor.h"

#include "src/base/WeakCallback.h"

namespace tavrin {

std::shared_ptr<NetworkMonitor> NetworkMonitor::create(MainLoop& loop,
                                                       std::unique_ptr<PathMonitor> pathMonitor) {
    std::shared_ptr<NetworkMonitor> monitor(new NetworkMonitor(loop, std::move(pathMonitor)));
    monitor->start();
    return monitor;
}

NetworkMonitor::NetworkMonitor(MainLoop& loop, std::unique_ptr<PathMonitor> pathMonitor)
    : loop_(loop), pathMonitor_(std::move(pathMonitor)) {}

NetworkMonitor::~NetworkMonitor() {
    if (pathMonitor_)
        pathMonitor_->cancel();
}

void NetworkMonitor::start() {
    if (!pathMonitor_)
        return;
    // The handler belongs to the path monitor, which this object owns: it holds this object
    // weakly, and a report still in flight at destruction finds nothing to update.
    std::weak_ptr<NetworkMonitor> weak = weak_from_this();
    MainLoop& loop = loop_;
    pathMonitor_->start([weak, &loop](PathStatus status) {
        loop.post(weakCallback(weak, [status](NetworkMonitor& self) {
            self.isConnected = status == PathStatus::satisfied;
        }));
    });
}

}  // namespace tavrin
