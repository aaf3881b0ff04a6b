#pragma once

#include <memory>

#include "src/base/MainLoop.h"
#include "src/base/Published.h"
#include "src/platform/PathMonitor.h"

namespace tavrin {

// Whether the device can reach the network, on the main thread.
class NetworkMonitor : public std::enable_shared_from_this<NetworkMonitor> {
public:
    // Starts the path monitor at once; it is cancelled when the monitor is destroyed.
    static std::shared_ptr<NetworkMonitor> create(MainLoop& loop,
                                                  std::unique_ptr<PathMonitor> pathMonitor);
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // True until the first report says otherwise, so nothing shows offline before anything is
    // known. Assigned on every report, also an unchanged one.
    Published<bool> isConnected{true};

private:
    NetworkMonitor(MainLoop& loop, std::unique_ptr<PathMonitor> pathMonitor);
    void start();

    MainLoop& loop_;
    std::unique_ptr<PathMonitor> pathMonitor_;
};

}  // namespace tavrin
