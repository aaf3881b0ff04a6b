#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ports/gtk/widgets/RootWindow.h"
#include "src/app/TavrinApp.h"
#include "src/base/MainLoop.h"

namespace tavrin::gtk {

// Pictures of the app window for scripted runs.
class WindowCapture : public std::enable_shared_from_this<WindowCapture> {
public:
    struct Picture {
        int width = 0;
        int height = 0;
    };

    // Writes a PNG of the window as drawn now; absent, with error saying why, when it cannot.
    static std::optional<Picture> save(const RootWindow& window, const std::filesystem::path& file,
                                       std::string& error);

    // The picture, or why there is none.
    using Done = std::function<void(std::optional<Picture> picture, const std::string& error)>;

    // Once the window is on screen and has drawn the state it is in, writes its picture to file;
    // withPage lays the engine's own rendering of the active page over the page's place first.
    // done runs once, unless the capture is destroyed first.
    static std::shared_ptr<WindowCapture> whenDrawn(std::shared_ptr<RootWindow> window,
                                                    TavrinApp& app, MainLoop& loop,
                                                    std::filesystem::path file, bool withPage,
                                                    Done done);

    WindowCapture(std::shared_ptr<RootWindow> window, TavrinApp& app, MainLoop& loop,
                  std::filesystem::path file, bool withPage, Done done);

private:
    void waitUntilShown(int attempt);
    void capturePage();
    void finish();

    std::weak_ptr<RootWindow> window_;
    TavrinApp& app_;
    MainLoop& loop_;
    std::filesystem::path file_;
    bool withPage_;
    Done done_;
    TimerHandle retry_;
};

}  // namespace tavrin::gtk
