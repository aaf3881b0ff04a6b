#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "base/MainLoop.h"
#include "platform/PathMonitor.h"

namespace tavrin {

// The network path as GNetworkMonitor sees it: no network or only the local one is no route;
// limited, captive-portal and full connectivity are a route.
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
    GNetworkMonitor* monitor_;
    std::shared_ptr<Watch> watch_;
    gulong handler_ = 0;
};

}  // namespace tavrin
