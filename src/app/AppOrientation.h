#pragma once

#include <string>

#include "src/platform/Orientation.h"

namespace tavrin {

// Which interface orientations the window may take, from the configuration's setting.
class AppOrientation {
public:
    static constexpr unsigned portrait = 2;
    static constexpr unsigned portraitUpsideDown = 4;
    static constexpr unsigned landscapeRight = 8;
    static constexpr unsigned landscapeLeft = 16;
    static constexpr unsigned landscape = landscapeLeft | landscapeRight;       // 24
    static constexpr unsigned all = portrait | portraitUpsideDown | landscape;  // 30
    static constexpr int geometryUpdateSinceVersion = 16;

    // "landscape" and "auto" exactly; anything else is portrait. Stored always, and on systems
    // that can turn a window on request, the window scene is asked to (a refusal is ignored).
    void apply(const std::string& setting, WindowScenes& scenes);
    unsigned mask() const { return mask_; }

private:
    unsigned mask_ = portrait;
};

}  // namespace tavrin
