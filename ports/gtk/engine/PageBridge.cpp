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

std::string PageBridge::listenerScript(const std::vector<std::string>& handlerNames,
                                       std::optional<std::size_t> textLimit) {
    // Frames' messages are dropped here, in the page's process: a frame posting a flood of large
    // messages costs the app nothing. So is text the handlers would refuse for its size; a
    // string longer than the limit in UTF-16 units is longer still in UTF-8 bytes.
    const std::string limit = textLimit ? std::to_string(*textLimit) : "-1";
    return "(function(names, limit){\n"
           "  'use strict';\n"
           "  var namespace = window.webkit && window.webkit.messageHandlers;\n"
           "  if (!namespace) return;\n"
           "  var handlers = Object.create(null);\n"
           "  names.forEach(function(name){ handlers[name] = namespace[name]; });\n"
           "  window.addEventListener('message', function(event){\n"
           "    if (!event.isTrusted || event.source !== window) return;\n"
           "    var data = event.data;\n"
           "    if (data === null || typeof data !== 'object') return;\n"
           "    var name = data.tavrinBridge;\n"
           "    if (typeof name !== 'string' || !handlers[name]) return;\n"
           "    var body = data.body === undefined ? null : data.body;\n"
           "    if (limit >= 0 && (typeof body !== 'string' || body.length > limit)) return;\n"
           "    try {\n"
           "      handlers[name].postMessage({handler: name, mainFrame: true,\n"
           "                                  origin: String(event.origin), body: body});\n"
           "    } catch (e) {}\n"
           "  }, true);\n"
           "})(" +
           namesLiteral(handlerNames) + ", " + limit + ");";
}

std::string PageBridge::navigationScript() {
    // Only the top frame's own navigations are reported: a link or form aimed at a frame by name
    // (or at a new window) is not one.
    return std::string(
               "(function(){\n"
               "  'use strict';\n"
               "  var channel = window.webkit && window.webkit.messageHandlers &&\n"
               "                window.webkit.messageHandlers.") +
           navigationHandler +
           ";\n"
           "  if (!channel || window !== window.top) return;\n"
           "  function targetsThisFrame(target) {\n"
           "    if (!target) {\n"
           "      var base = document.querySelector('base[target]');\n"
           "      target = base ? base.target : '';\n"
           "    }\n"
           "    target = String(target).toLowerCase();\n"
           "    return target === '' || target === '_self' || target === '_top' ||\n"
           "           target === '_parent';\n"
           "  }\n"
           "  function report(url, anyQuery) {\n"
           "    try { channel.postMessage({url: String(url), anyQuery: anyQuery}); } catch (e) {}\n"
           "  }\n"
           "  window.addEventListener('click', function(event){\n"
           "    var path = event.composedPath ? event.composedPath() : [event.target];\n"
           "    for (var i = 0; i < path.length; ++i) {\n"
           "      var node = path[i];\n"
           "      if (!node || (node.localName !== 'a' && node.localName !== 'area')) continue;\n"
           "      if (typeof node.href !== 'string' || !node.hasAttribute('href')) continue;\n"
           "      if (targetsThisFrame(node.target)) report(node.href, false);\n"
           "      return;\n"
           "    }\n"
           "  }, true);\n"
           // A submission by the user or by requestSubmit() names its submitter in the submit
           // event; form.submit() fires none. Every submission that goes ahead builds its fields
           // with a formdata event, which the page's own new FormData(form) also fires.
           "  var submitter = null;\n"
           "  window.addEventListener('submit', function(event){\n"
           "    submitter = event.submitter || null;\n"
           "  }, true);\n"
           "  window.addEventListener('formdata', function(event){\n"
           "    var form = event.target;\n"
           "    var by = submitter && submitter.form === form ? submitter : null;\n"
           "    submitter = null;\n"
           "    if (!form || form.localName !== 'form') return;\n"
           "    function choose(attribute, own, property) {\n"
           "      return by && by.hasAttribute(attribute) ? by[property] : own;\n"
           "    }\n"
           "    var method = String(choose('formmethod', form.method, "
           "'formMethod')).toLowerCase();\n"
           "    if (method === 'dialog') return;\n"
           "    if (!targetsThisFrame(choose('formtarget', form.target, 'formTarget'))) return;\n"
           "    report(choose('formaction', form.action, 'formAction'), method !== 'post');\n"
           "  }, true);\n"
           // Engines with the Navigation API report every navigation of the top frame, scripted
           // ones included, with its destination.
           "  if (window.navigation && window.navigation.addEventListener) {\n"
           "    window.navigation.addEventListener('navigate', function(event){\n"
           "      if (!event.hashChange && event.destination) report(event.destination.url, "
           "false);\n"
           "    });\n"
           "  }\n"
           "})();";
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
    return decodeValue(nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false));
}

std::optional<ScriptMessage> PageBridge::decodeValue(nlohmann::json parsed) {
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
    if (body != parsed.end())
        message.body = std::move(*body);
    message.frame.isMainFrame = mainFrame->get<bool>();
    message.frame.securityOrigin = PageBridge::origin(origin->get<std::string>());
    return message;
}

}  // namespace tavrin
