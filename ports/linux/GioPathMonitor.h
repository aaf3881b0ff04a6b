#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ports/linux/GLibPtr.h"
#include "src/base/MainLoop.h"
#include "src/platform/PathMonitor.h"

namespace tavrin::linux {

// The network path as GNetworkMonitor sees it: no network or only the local one is no route;
// limited, captive-portal and full connectivity are a route. Reported first soon after the start,
// then on every route change and on every change of availability or connectivity.
class GioPathMonitor final : public PathMonitor {
public:
    // monitor: the default monitor unless a test gives another.
    explicit GioPathMonitor(MainLoop& loop, GNetworkMonitor* monitor = nullptr);
    ~GioPathMonitor() override;

    void start(std::function<void(PathStatus)> onUpdate) override;
    void cancel() override;

    static PathStatus status(GNetworkMonitor* monitor);

    struct Watch;

private:
    MainLoop& loop_;
    GObjectPtr<GNetworkMonitor> monitor_;
    std::shared_ptr<Watch> watch_;
    std::vector<SignalConnection> handlers_;
};

}  // namespace tavrin::linux
