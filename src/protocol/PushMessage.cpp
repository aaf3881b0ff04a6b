/*
 * Converts a push message to and from its JSON text without throwing on malformed input; title and
 * body values of the wrong type read as empty.
 */
#include "src/protocol/PushMessage.h"

namespace tavrin::protocol {
namespace {

std::string text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string PushMessage::encode() const {
    nlohmann::json object{{"title", title}, {"body", body}};
    if (url)
        object["url"] = *url;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PushMessage PushMessage::decode(std::string_view message) {
    auto payload = nlohmann::json::parse(message, nullptr, false);
    // A failed parse yields a discarded value, which is no object either, so broken JSON and a
    // bare 42 both end up here.
    if (!payload.is_object())
        return PushMessage{{}, std::string(message), std::nullopt};
    return PushMessage{text(payload, "title"), text(payload, "body"), link(payload)};
}

std::optional<std::string> PushMessage::link(const nlohmann::json& data) {
    if (!data.is_object())
        return std::nullopt;
    // A "url" that is no string does not end the search: {"url": 5, "push_url": "x"} gives "x". An
    // empty string does count as found.
    for (const char* key : {"url", "push_url"}) {
        if (auto found = data.find(key); found != data.end() && found->is_string())
            return found->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace tavrin::protocol
