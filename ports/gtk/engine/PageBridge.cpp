#include "PageBridge.h"

#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "base/Url.h"

namespace tavrin {
namespace {

std::string namesLiteral(const std::vector<std::string>& names) {
    // Names come from the app, never from a page; dumped by the JSON library all the same.
    return nlohmann::json(names).dump();
}

}  // namespace

std::string PageBridge::listenerScript(const std::vector<std::string>& handlerNames) {
    return "(function(names){\n"
           "  'use strict';\n"
           "  var namespace = window.webkit && window.webkit.messageHandlers;\n"
           "  if (!namespace) return;\n"
           "  var handlers = Object.create(null);\n"
           "  names.forEach(function(name){ handlers[name] = namespace[name]; });\n"
           "  window.addEventListener('message', function(event){\n"
           "    if (!event.isTrusted) return;\n"
           "    var data = event.data;\n"
           "    if (data === null || typeof data !== 'object') return;\n"
           "    var name = data.tavrinBridge;\n"
           "    if (typeof name !== 'string' || !handlers[name]) return;\n"
           "    var body = data.body === undefined ? null : data.body;\n"
           "    try {\n"
           "      handlers[name].postMessage({handler: name, mainFrame: event.source === window,\n"
           "                                  origin: String(event.origin), body: body});\n"
           "    } catch (e) {}\n"
           "  }, true);\n"
           "})(" +
           namesLiteral(handlerNames) + ");";
}

std::string PageBridge::downloadIntentScript() {
    return std::string(
               "(function(){\n"
               "  'use strict';\n"
               "  var channel = window.webkit && window.webkit.messageHandlers &&\n"
               "                window.webkit.messageHandlers.") +
           downloadIntentHandler +
           ";\n"
           "  if (!channel) return;\n"
           "  window.addEventListener('click', function(event){\n"
           "    var target = event.target;\n"
           "    var link = target && target.closest ? target.closest('a[download]') : null;\n"
           "    if (link && link.href) channel.postMessage(String(link.href));\n"
           "  }, true);\n"
           "})();";
}

std::string PageBridge::shimScript(const std::vector<std::string>& handlerNames) {
    return "(function(names){\n"
           "  'use strict';\n"
           "  var target = window.top;\n"
           "  var handlers = {};\n"
           "  names.forEach(function(name){\n"
           "    handlers[name] = Object.freeze({postMessage: function(body){\n"
           "      target.postMessage({tavrinBridge: name, body: body}, '*');\n"
           "    }});\n"
           "  });\n"
           "  var namespace = Object.freeze({messageHandlers: Object.freeze(handlers)});\n"
           "  try {\n"
           "    Object.defineProperty(window, 'webkit', {value: namespace, configurable: true});\n"
           "  } catch (e) {}\n"
           "})(" +
           namesLiteral(handlerNames) + ");";
}

SecurityOrigin PageBridge::origin(const std::string& serialized) {
    auto url = Url::parse(serialized);
    if (!url || !url->scheme() || !url->host() || url->host()->empty())
        return {};
    SecurityOrigin origin;
    origin.protocol = asciiLowercased(*url->scheme());
    origin.host = asciiLowercased(*url->host());
    const bool defaultPort = (origin.protocol == "https" && url->port() == 443) ||
                             (origin.protocol == "http" && url->port() == 80);
    origin.port = url->port() && !defaultPort ? *url->port() : 0;
    return origin;
}

std::optional<ScriptMessage> PageBridge::decode(const std::string& json) {
    auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    auto mainFrame = parsed.find("mainFrame");
    auto origin = parsed.find("origin");
    if (mainFrame == parsed.end() || !mainFrame->is_boolean() || origin == parsed.end() ||
        !origin->is_string()) {
        return std::nullopt;
    }
    ScriptMessage message;
    auto body = parsed.find("body");
    message.body = body != parsed.end() ? *body : nlohmann::json();
    message.frame.isMainFrame = mainFrame->get<bool>();
    message.frame.securityOrigin = PageBridge::origin(origin->get<std::string>());
    return message;
}

}  // namespace tavrin
