#pragma once

#include <cstddef>

#include "src/platform/Haptics.h"

namespace tavrin::sim {

// Simulated haptics: counts the feedback asked for.
class SimHaptics final : public Haptics {
public:
    void selectionChanged() override { ++selectionChanges_; }

    std::size_t selectionChanges() const { return selectionChanges_; }

private:
    std::size_t selectionChanges_ = 0;
};

}  // namespace tavrin::sim
