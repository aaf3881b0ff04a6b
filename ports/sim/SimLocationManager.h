#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/MainLoop.h"
#include "src/platform/LocationManager.h"

namespace tavrin::sim {

// The device's simulated position source, shared by every location manager the app creates:
// the test sets the authorisation, answers the permission prompt, and delivers fixes and failures.
class SimLocationDevice {
public:
    explicit SimLocationDevice(MainLoop& loop) : loop_(loop) {}

    std::unique_ptr<LocationManager> makeManager();

    LocationAuthorizationStatus status() const { return status_; }
    // Changes the authorisation and tells every live manager's delegate, as the system does.
    void setStatus(LocationAuthorizationStatus status);
    // What the user answers when a manager asks for permission; absent leaves the prompt open.
    void answerPromptsWith(std::optional<LocationAuthorizationStatus> answer) {
        promptAnswer_ = answer;
    }
    std::size_t prompts() const { return prompts_; }

    // Delivers fixes to every manager that is updating.
    void deliver(const std::vector<Location>& locations);
    void fail(const std::string& error = "location unknown");
    // How many managers are updating now.
    std::size_t updating() const;
    // A good fix at the loop's current wall-clock time.
    Location fix(double latitude, double longitude, double accuracy = 10) const;

    MainLoop& loop() { return loop_; }

private:
    friend class SimLocationManager;
    struct Record {
        std::weak_ptr<LocationManagerDelegate> delegate;
        bool updating = false;
        LocationAccuracy accuracy = LocationAccuracy::best;
    };

    MainLoop& loop_;
    LocationAuthorizationStatus status_ = LocationAuthorizationStatus::notDetermined;
    std::optional<LocationAuthorizationStatus> promptAnswer_;
    std::size_t prompts_ = 0;
    std::vector<std::weak_ptr<Record>> managers_;
};

}  // namespace tavrin::sim
