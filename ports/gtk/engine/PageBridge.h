#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/WebEngine.h"

namespace tavrin::gtk {

// The page bridge on this engine. Script messages here carry no frame or origin, and the main
// world's message handlers would exist in every frame. So the handlers live in an isolated script
// world whose listener runs in the top frame only; the page's world gets a shim that forwards
// each message with top.postMessage. The listener accepts only trusted message events whose source
// is the top window itself, and reports the origin as the engine set it in event.origin. Neither
// can be forged by page content; frames' messages never leave the page's process.
class PageBridge {
public:
    static constexpr const char* worldName = "tavrin-bridge";

    // Runs in the isolated world, top frame, at document start: forwards the top window's own
    // messages, and with a limit only text bodies of at most that many bytes.
    static std::string listenerScript(const std::vector<std::string>& handlerNames,
                                      std::optional<std::size_t> textLimit = std::nullopt);
    // The bridge world's channel for the navigations the top frame starts.
    static constexpr const char* navigationHandler = "tavrinNavigation";
    // Runs in the isolated world, top frame, at document start: reports, with its target address,
    // every link activation and form submission that navigates the top frame, before the engine
    // decides the navigation (see TopFrameNavigations).
    static std::string navigationScript();
    // The bridge world's own channel for clicks on links with a download attribute.
    static constexpr const char* downloadIntentHandler = "tavrinDownloadIntent";
    // Runs in the isolated world, top frame, at document start: reports the address of every
    // clicked link with a download attribute, before its navigation starts.
    static std::string downloadIntentScript();
    // Runs in the page's world, every frame, at document start: defines
    // window.webkit.messageHandlers.<name>.postMessage for each name.
    static std::string shimScript(const std::vector<std::string>& handlerNames);

    // What the listener posted, as JSON text; absent when it is not in the listener's form.
    static std::optional<ScriptMessage> decode(const std::string& json);
    // The same, from the JSON value already parsed.
    static std::optional<ScriptMessage> decodeValue(nlohmann::json parsed);
    // The security origin of a serialized origin ("https://host:port"); an opaque origin ("null")
    // or anything unparsable gives an empty origin, which no trust rule accepts.
    static SecurityOrigin origin(const std::string& serialized);
};

}  // namespace tavrin::gtk
