#pragma once

#include <functional>

namespace tavrin {

enum class PathStatus {
    satisfied,           // a usable route to the network
    unsatisfied,         // no route
    requiresConnection,  // a route once a connection is brought up (a VPN on demand, a modem)
};

// The system's watch on the network path, over every interface type.
class PathMonitor {
public:
    virtual ~PathMonitor() = default;

    // Starts watching; onUpdate hears the current path soon after and every change later. It may
    // be called on any thread.
    virtual void start(std::function<void(PathStatus)> onUpdate) = 0;
    // Stops watching. A report already on its way may still arrive.
    virtual void cancel() = 0;
};

}  // namespace tavrin
