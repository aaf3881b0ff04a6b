/*
 * Maps the setting to a mask and stores it before the early return, so mask() is current even when
 * no scene is asked.
 */
#include "src/app/AppOrientation.h"

namespace tavrin {

void AppOrientation::apply(const std::string& setting, WindowScenes& scenes) {
    mask_ = setting == "landscape" ? landscape : setting == "auto" ? all : portrait;
    if (scenes.platformMajorVersion() < geometryUpdateSinceVersion || !scenes.hasWindowScene())
        return;
    scenes.requestGeometryUpdate(mask_);
}

}  // namespace tavrin
