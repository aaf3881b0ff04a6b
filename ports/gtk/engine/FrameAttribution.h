#pragma once

#include <optional>

#include "src/platform/WebEngine.h"

namespace tavrin::gtk {

// Ties a request that comes without a frame (script dialogs, camera and microphone requests) to
// a frame when that is sound. This engine names no frame for them, so the request is credited to
// the main frame only while the current main-frame document has no sub-frame that could have
// made it: no sub-frame document has arrived since the main frame committed. Otherwise it counts
// as a sub-frame's request, which the shell refuses.
//
// Frames made without a network load (about:blank, srcdoc) have no response; they count from
// their navigation on, since a sandboxed srcdoc frame may run code that is not the document's.
// Documents restored from the back-forward cache would bring their frames back without a load, so
// views using this keep that cache off.
class FrameAttribution {
public:
    // A new main-frame document; origin absent when it has none (e.g. a failed load).
    void mainFrameCommitted(std::optional<SecurityOrigin> origin);
    // A sub-frame's document response arrived, or a navigation not from the top frame began for a
    // document that has no response.
    void subFrameLoaded() { subFrames_ = true; }

    // The frame to report: the main frame with its origin when nothing else could be the
    // requester, else a sub-frame with no origin.
    FrameInfo requester() const;

private:
    std::optional<SecurityOrigin> mainOrigin_;
    bool subFrames_ = false;
};

}  // namespace tavrin::gtk
