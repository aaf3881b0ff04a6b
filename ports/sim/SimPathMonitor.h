#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "src/platform/PathMonitor.h"

namespace tavrin::sim {

// The device's simulated network, shared by every path monitor the app makes: the test reports
// path changes and sees which monitors were started and cancelled. Reports reach the handlers
// directly, as the system's own queue would deliver them: the receiver does any hand-off.
class SimNetwork {
public:
    std::unique_ptr<PathMonitor> makeMonitor();

    // Tells every monitor that is started and not cancelled.
    void report(PathStatus status);
    // Tells every monitor that was ever started, cancelled or not, even one already destroyed:
    // a report the system had queued before the cancellation.
    void reportLate(PathStatus status);

    std::size_t monitorsMade() const { return records_.size(); }
    // Whether the monitor made last was started / cancelled; false when none was made.
    bool started() const { return !records_.empty() && records_.back()->started; }
    bool cancelled() const { return !records_.empty() && records_.back()->cancelled; }
    // How many monitors are started and not cancelled.
    std::size_t watching() const;

private:
    friend class SimPathMonitor;
    struct Record {
        std::function<void(PathStatus)> onUpdate;
        bool started = false;
        bool cancelled = false;
    };
    // Kept after their monitors are gone, for reportLate() and the queries.
    std::vector<std::shared_ptr<Record>> records_;
};

}  // namespace tavrin::sim
