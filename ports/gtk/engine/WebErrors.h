#pragma once

#include <glib.h>

#include "src/platform/WebEngine.h"

namespace tavrin::gtk {

// An engine error as the shell reads it. A load or download that was cancelled, whether by a
// newer load, by stopLoading, or by the shell's own decision to cancel it or turn it into a
// download, takes the shell's cancellation domain and code; every other error keeps its GLib
// domain, code and message.
WebError webError(const GError* error);

}  // namespace tavrin::gtk
