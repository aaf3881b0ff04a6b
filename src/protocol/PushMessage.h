#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::protocol {

// What a push notification says, as the backend sends it and a device reads it: the JSON object
// {"title": ..., "body": ..., "url": ...}. url is the address a tap opens.
struct PushMessage {
    std::string title;
    std::string body;
    std::optional<std::string> url;

    // The JSON text; "url" only when given. Bytes that are not UTF-8 become U+FFFD.
    std::string encode() const;

    // What a device shows for a received message. A JSON object gives its "title" and "body"
    // when they are strings (empty otherwise) and its link(); any other text, JSON or not, is
    // shown whole as the body.
    static PushMessage decode(std::string_view text);

    // The address a tapped notification opens: "url", else "push_url" (the key older senders
    // use), whichever is first a string; absent for anything but an object.
    static std::optional<std::string> link(const nlohmann::json& data);

    friend bool operator==(const PushMessage&, const PushMessage&) = default;
};

}  // namespace tavrin::protocol
