#pragma once

#include <string_view>

// The fixed text of the page bridge's scripts on this engine, compiled in from their own files
// (src/resources); each is one function expression, called with scriptCall().
namespace tavrin::scripts {

// bridge-listener.js: (handler names, longest text body or -1).
extern const std::string_view bridgeListener;
// bridge-shim.js: (handler names).
extern const std::string_view bridgeShim;
// navigation-watch.js: (handler name).
extern const std::string_view navigationWatch;
// download-intent.js: (handler name).
extern const std::string_view downloadIntent;

}  // namespace tavrin::scripts
