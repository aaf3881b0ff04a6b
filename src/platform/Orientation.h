#pragma once

namespace tavrin {

// The app's window scenes, as far as the shell turns them.
class WindowScenes {
public:
    virtual ~WindowScenes() = default;

    // Whether a window scene is connected to turn.
    virtual bool hasWindowScene() const = 0;
    // Asks the window scene to take one of the interface orientations in the mask (a bit set)
    // now. Only on systems that support it: see platformMajorVersion().
    virtual void requestGeometryUpdate(unsigned interfaceOrientationMask) = 0;
    // The operating system's major version.
    virtual int platformMajorVersion() const = 0;
};

}  // namespace tavrin
