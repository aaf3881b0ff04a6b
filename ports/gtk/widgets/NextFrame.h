#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "ports/linux/GLibPtr.h"
#include "src/base/MainLoop.h"

namespace tavrin::gtk {

// Runs a task once a widget's window has drawn its next frame (which it asks for): on a later turn
// of the main loop than that frame's paint, never inside it. A window that is not on screen
// (hidden, minimised, or not yet realized) may draw no frame for as long as it stays so: then the
// task runs after the limit. Destroying the watch drops the task.
class NextFrame {
public:
    static std::shared_ptr<NextFrame> after(GtkWidget* widget, MainLoop& loop,
                                            MainLoop::Duration limit, std::function<void()> done);

    NextFrame(MainLoop& loop, std::function<void()> done);

private:
    void end();

    MainLoop& loop_;
    std::function<void()> done_;
    linux::SignalConnection painted_;
    TimerHandle limit_;
};

}  // namespace tavrin::gtk
