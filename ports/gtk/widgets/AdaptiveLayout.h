#pragma once

namespace tavrin::gtk {

// Where the window's chrome goes at a given width: a wide window has the tabs in its header bar
// and no bottom bar; a narrow one keeps the bottom bar; a narrow window that fills the screen (a
// phone's shell shows every app so) drops the header bar too, since the bottom bar and the
// system's own controls suffice there.
struct AdaptiveLayout {
    // The narrowest the window gets: a phone's width.
    static constexpr int minimumWidth = 360;
    // From this width on the tabs fit in the header bar beside its buttons.
    static constexpr int wideWidth = 720;

    bool headerBar = true;
    bool tabsInHeader = false;

    static AdaptiveLayout at(int width, bool fillsScreen) {
        const bool wide = width >= wideWidth;
        return AdaptiveLayout{wide || !fillsScreen, wide};
    }

    friend bool operator==(const AdaptiveLayout&, const AdaptiveLayout&) = default;
};

}  // namespace tavrin::gtk
