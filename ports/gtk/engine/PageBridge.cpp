/*
 * Builds the scripts for the page and the bridge world by filling templates with JSON literals,
 * and turns what the listener posts back into a ScriptMessage. Decoding goes from text to a JSON
 * value, then checks the required members, then normalizes the origin. Nothing is kept between
 * calls.
 */
#include "ports/gtk/engine/PageBridge.h"

#include <nlohmann/json.hpp>

#include "ports/gtk/engine/BridgeScripts.h"
#include "src/base/ScriptCall.h"
#include "src/base/Text.h"
#include "src/base/Url.h"

namespace tavrin::gtk {
namespace {

std::string namesLiteral(const std::vector<std::string>& names) {
    // Names come from the app, never from a page; dumped by the JSON library all the same.
    return nlohmann::json(names).dump();
}

}  // namespace

std::string PageBridge::listenerScript(const std::vector<std::string>& handlerNames,
                                       std::optional<std::size_t> textLimit) {
    // Without a limit the script gets -1, which no size_t prints as, so 0 remains a real limit.
    return scriptCall(scripts::bridgeListener,
                      {namesLiteral(handlerNames), textLimit ? std::to_string(*textLimit) : "-1"});
}

std::string PageBridge::navigationScript() {
    return scriptCall(scripts::navigationWatch, {nlohmann::json(navigationHandler).dump()});
}

std::string PageBridge::downloadIntentScript() {
    return scriptCall(scripts::downloadIntent, {nlohmann::json(downloadIntentHandler).dump()});
}

std::string PageBridge::shimScript(const std::vector<std::string>& handlerNames) {
    return scriptCall(scripts::bridgeShim, {namesLiteral(handlerNames)});
}

SecurityOrigin PageBridge::origin(const std::string& serialized) {
    auto url = Url::parse(serialized);
    if (!url || !url->scheme() || !url->host() || url->host()->empty())
        return {};
    SecurityOrigin origin;
    origin.protocol = asciiLowercased(*url->scheme());
    origin.host = asciiLowercased(*url->host());
    // A default port becomes 0, the same as an omitted one, so both spellings compare equal: https
    // with 443 gives 0, https with 8443 keeps 8443, and http with 443 keeps 443.
    const bool defaultPort = (origin.protocol == "https" && url->port() == 443) ||
                             (origin.protocol == "http" && url->port() == 80);
    origin.port = url->port() && !defaultPort ? *url->port() : 0;
    return origin;
}

std::optional<ScriptMessage> PageBridge::decode(const std::string& json) {
    // With exceptions off, malformed text yields a discarded value, which decodeValue turns into
    // an absent result.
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
    // The body is optional: without it the message still decodes, with its default body.
    auto body = parsed.find("body");
    if (body != parsed.end())
        message.body = std::move(*body);
    message.frame.isMainFrame = mainFrame->get<bool>();
    message.frame.securityOrigin = PageBridge::origin(origin->get<std::string>());
    return message;
}

}  // namespace tavrin::gtk
