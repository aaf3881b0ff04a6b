/*
 * Lets every location manager share one device state. Each manager owns a record with its delegate
 * and updating flag, and the device keeps only weak pointers to the records, so a destroyed
 * manager drops out of later broadcasts. Status changes, fixes and failures call the delegates
 * directly, while the notice after setDelegate() and the answer to a prompt go through the loop.
 * Managers refer to the device, which must outlive them.
 */
#include "ports/sim/SimLocationManager.h"

namespace tavrin::sim {

class SimLocationManager final : public LocationManager {
public:
    explicit SimLocationManager(SimLocationDevice& device)
        : device_(device), record_(std::make_shared<SimLocationDevice::Record>()) {
        device_.managers_.push_back(record_);
    }

    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) override {
        record_->delegate = std::move(delegate);
        // As on the device, a new delegate hears the current authorisation soon after.
        std::weak_ptr<SimLocationDevice::Record> record = record_;
        // The task does nothing if the manager is gone by then. It reads the delegate when it
        // runs, so after two quick calls the last delegate hears both notices.
        device_.loop().post([record] {
            auto live = record.lock();
            if (!live)
                return;
            if (auto listener = live->delegate.lock())
                listener->locationManagerDidChangeAuthorization();
        });
    }
    void setDesiredAccuracy(LocationAccuracy accuracy) override { record_->accuracy = accuracy; }
    LocationAuthorizationStatus authorizationStatus() const override { return device_.status(); }
    void requestWhenInUseAuthorization() override {
        // Counted before the check, so requests made once the status is settled are included.
        ++device_.prompts_;
        if (device_.status_ != LocationAuthorizationStatus::notDetermined || !device_.promptAnswer_)
            return;
        auto answer = *device_.promptAnswer_;
        // The answer was copied above, so a later answerPromptsWith() does not alter it. The task
        // captures the device and not the manager, so the answer takes effect even if the manager
        // is destroyed first.
        device_.loop().post([&device = device_, answer] { device.setStatus(answer); });
    }
    void startUpdatingLocation() override { record_->updating = true; }
    void stopUpdatingLocation() override { record_->updating = false; }

private:
    SimLocationDevice& device_;
    std::shared_ptr<SimLocationDevice::Record> record_;
};

std::unique_ptr<LocationManager> SimLocationDevice::makeManager() {
    return std::make_unique<SimLocationManager>(*this);
}

void SimLocationDevice::setStatus(LocationAuthorizationStatus status) {
    // Stored before the broadcast, so a delegate that asks for the status in its callback sees the
    // new one.
    status_ = status;
    // Walks a copy because a delegate may make another manager, which appends to managers_.
    for (const auto& weak : std::vector(managers_)) {
        auto record = weak.lock();
        if (!record)
            continue;
        if (auto delegate = record->delegate.lock())
            delegate->locationManagerDidChangeAuthorization();
    }
}

void SimLocationDevice::deliver(const std::vector<Location>& locations) {
    for (const auto& weak : std::vector(managers_)) {
        auto record = weak.lock();
        // Read as each record's turn comes, so a delegate that stops a later manager keeps these
        // fixes from it.
        if (!record || !record->updating)
            continue;
        if (auto delegate = record->delegate.lock())
            delegate->locationManagerDidUpdateLocations(locations);
    }
}

void SimLocationDevice::fail(const std::string& error) {
    // A failure leaves the updating flags alone, so managers that do not stop still receive later
    // fixes.
    for (const auto& weak : std::vector(managers_)) {
        auto record = weak.lock();
        if (!record || !record->updating)
            continue;
        if (auto delegate = record->delegate.lock())
            delegate->locationManagerDidFail(error);
    }
}

std::size_t SimLocationDevice::updating() const {
    std::size_t count = 0;
    for (const auto& weak : managers_) {
        if (auto record = weak.lock(); record && record->updating)
            ++count;
    }
    return count;
}

Location SimLocationDevice::fix(double latitude, double longitude, double accuracy) const {
    Location location;
    location.latitude = latitude;
    location.longitude = longitude;
    location.horizontalAccuracy = accuracy;
    location.timestamp = loop_.systemNow();
    return location;
}

}  // namespace tavrin::sim
