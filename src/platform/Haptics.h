#pragma once

namespace tavrin {

// The device's haptic feedback.
class Haptics {
public:
    virtual ~Haptics() = default;

    // The light tick of a selection moving from one item to another.
    virtual void selectionChanged() = 0;
};

}  // namespace tavrin
