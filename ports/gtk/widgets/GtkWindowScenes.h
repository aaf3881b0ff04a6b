#pragma once

#include "src/platform/Orientation.h"

namespace tavrin::gtk {

// The app window as the one window scene. A desktop window is turned by its user, not on the
// app's request, so geometry requests are not offered (the platform reports no version that
// takes them) and the orientation rule is only remembered.
class GtkWindowScenes final : public WindowScenes {
public:
    void setHasWindow(bool hasWindow) { hasWindow_ = hasWindow; }

    bool hasWindowScene() const override { return hasWindow_; }
    void requestGeometryUpdate(unsigned) override {}
    int platformMajorVersion() const override { return 0; }

private:
    bool hasWindow_ = false;
};

}  // namespace tavrin::gtk
