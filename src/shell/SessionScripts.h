#pragma once

#include <string_view>

// The fixed text of the scripts a session sends to its pages, compiled in from their own files
// (src/resources); each is one function expression, called with scriptCall().
namespace tavrin::scripts {

// session-bootstrap.js: (origin, appMode, version, hasIdentity), with the page bridge put in
// place of bootstrapBridgeMarker.
extern const std::string_view sessionBootstrap;
inline constexpr std::string_view bootstrapBridgeMarker = "/* tavrinweb-bridge.js */";
// restore-scroll.js: (x, y).
extern const std::string_view restoreScroll;
// before-navigate.js: (address); gives true when the page took the navigation over.
extern const std::string_view beforeNavigate;

}  // namespace tavrin::scripts
