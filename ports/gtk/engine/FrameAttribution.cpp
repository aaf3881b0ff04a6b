/*
 * Keeps one origin and one flag per main-frame document, and credits the main frame only while the
 * flag is down.
 */
#include "ports/gtk/engine/FrameAttribution.h"

namespace tavrin::gtk {

void FrameAttribution::mainFrameCommitted(std::optional<SecurityOrigin> origin) {
    mainOrigin_ = std::move(origin);
    subFrames_ = false;
}

FrameInfo FrameAttribution::requester() const {
    if (subFrames_ || !mainOrigin_)
        return FrameInfo{false, {}};
    return FrameInfo{true, *mainOrigin_};
}

}  // namespace tavrin::gtk
