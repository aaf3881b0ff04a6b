/*
 * Splits each monitor into the object given to the app and a shared record that the network keeps.
 * start() and cancel() only write to the record, and the report functions read it and run the
 * handlers within the test's call. Cancelling leaves the handler in place, which lets reportLate()
 * still reach it.
 */
#include "ports/sim/SimPathMonitor.h"

namespace tavrin::sim {

class SimPathMonitor final : public PathMonitor {
public:
    explicit SimPathMonitor(std::shared_ptr<SimNetwork::Record> record)
        : record_(std::move(record)) {}

    void start(std::function<void(PathStatus)> onUpdate) override {
        record_->onUpdate = std::move(onUpdate);
        record_->started = true;
    }
    void cancel() override { record_->cancelled = true; }

private:
    std::shared_ptr<SimNetwork::Record> record_;
};

std::unique_ptr<PathMonitor> SimNetwork::makeMonitor() {
    records_.push_back(std::make_shared<Record>());
    return std::make_unique<SimPathMonitor>(records_.back());
}

void SimNetwork::report(PathStatus status) {
    // A handler may make another monitor: walk a copy.
    for (const auto& record : std::vector(records_)) {
        // Checked at each record's turn, so a handler that cancels a later monitor keeps this
        // report from it.
        if (record->started && !record->cancelled && record->onUpdate)
            record->onUpdate(status);
    }
}

void SimNetwork::reportLate(PathStatus status) {
    for (const auto& record : std::vector(records_)) {
        if (record->started && record->onUpdate)
            record->onUpdate(status);
    }
}

std::size_t SimNetwork::watching() const {
    std::size_t count = 0;
    for (const auto& record : records_) {
        if (record->started && !record->cancelled)
            ++count;
    }
    return count;
}

}  // namespace tavrin::sim
