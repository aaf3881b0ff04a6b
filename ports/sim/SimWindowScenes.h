#pragma once

#include <vector>

#include "src/platform/Orientation.h"

namespace tavrin::sim {

// Simulated window scenes: the test sets the system version and whether a scene is connected,
// and reads every geometry request, also those made without a scene.
class SimWindowScenes final : public WindowScenes {
public:
    bool hasWindowScene() const override { return hasWindowScene_; }
    void requestGeometryUpdate(unsigned interfaceOrientationMask) override {
        requests_.push_back(interfaceOrientationMask);
    }
    int platformMajorVersion() const override { return platformMajorVersion_; }

    void setHasWindowScene(bool present) { hasWindowScene_ = present; }
    void setPlatformMajorVersion(int version) { platformMajorVersion_ = version; }
    // The masks asked for, oldest first.
    const std::vector<unsigned>& requests() const { return requests_; }

private:
    bool hasWindowScene_ = true;
    int platformMajorVersion_ = 17;
    std::vector<unsigned> requests_;
};

}  // namespace tavrin::sim
