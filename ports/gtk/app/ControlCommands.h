#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "ports/linux/GLibPtr.h"

namespace tavrin::gtk {

class ScriptedRun;

// The commands a controlling script writes to standard input (--control), one JSON object a
// line, each answered with {"event": "reply", "command", "ok"}:
// {"command": NAME, ...}: tap (tab: the tab button's id), retry, reload, pull, back, forward,
// respond (label, text: answers the top dialog), open (url), describe, background, foreground,
// terminate-web-process (ends the active page's web process, as a crash would), resize (width,
// height: the window's size, as its user would set it), bounds (widget: where the named widget
// is shown, in the window's pixels and, as surfaceX and surfaceY, its surface's), screenshot
// (file: a PNG of the window now), cancel-downloads (Cancel on every download progress row
// shown), quit.
class ControlCommands : public std::enable_shared_from_this<ControlCommands> {
public:
    // Reads commands for run (which owns the result) until standard input ends.
    static std::shared_ptr<ControlCommands> listen(ScriptedRun& run);
    ~ControlCommands();
    ControlCommands(const ControlCommands&) = delete;
    ControlCommands& operator=(const ControlCommands&) = delete;

    // Runs one command line.
    void run(const std::string& line);

    explicit ControlCommands(ScriptedRun& run);

private:
    void readLine();

    ScriptedRun& run_;
    linux::GObjectPtr<GDataInputStream> input_;
};

}  // namespace tavrin::gtk
