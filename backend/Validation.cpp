/*
 * Turns JSON request bodies into checked values and tries configuration documents on the app's own
 * decoder. Both body parsers start at parseObject, which refuses broken JSON, repeated keys and
 * U+0000, then run field helpers that look values up through present(), so null counts as missing.
 * The helpers write to an output argument and return an Invalid with the reason, or nullopt when
 * the field is acceptable. The first problem ends the parse and reaches the caller as a value, not
 * as an exception.
 */
#include "backend/Validation.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "src/base/Text.h"
#include "src/config/AppConfig.h"
#include "src/protocol/BackendApi.h"
#include "src/shell/NavigationPolicy.h"

namespace tavrin::backend {
namespace {

using nlohmann::json;
using protocol::identityLimit;
using protocol::maximumTags;
using protocol::tagLimit;
namespace field = protocol::field;

// A finished json object holds one value per key, so a repeat can only be noticed while parsing.
// The callback keeps a stack of key lists, one per open object: in {"a":{"b":1},"b":2} the inner
// list with "b" is popped at the inner closing brace, so the outer "b" is not a repeat.
std::variant<json, Invalid> parseObject(std::string_view body) {
    json document;
    // The keys seen in each object being read, innermost last.
    std::vector<std::vector<std::string>> keys;
    // Holds the first problem only. Parsing goes on after it, so a syntax error later in the body
    // is reported in its place.
    std::optional<Invalid> problem;
    auto check = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!keys.empty())
                    keys.pop_back();
                break;
            case json::parse_event_t::key: {
                auto key = parsed.get<std::string>();
                auto& seen = keys.back();
                if (!problem && std::find(seen.begin(), seen.end(), key) != seen.end())
                    problem = Invalid{"the key \"" + key + "\" appears twice"};
                if (!problem && key.find('\0') != std::string::npos)
                    problem = Invalid{"a key holds U+0000"};
                seen.push_back(std::move(key));
                break;
            }
            case json::parse_event_t::value:
                if (!problem && parsed.is_string() &&
                    parsed.get_ref<const std::string&>().find('\0') != std::string::npos)
                    problem = Invalid{"a string holds U+0000"};
                break;
            default:
                break;
        }
        // False would drop the element from the document and not stop the parse, so problems are
        // recorded on the side and the answer stays true.
        return true;
    };
    try {
        document = json::parse(body.begin(), body.end(), check);
    } catch (const json::exception&) {
        // Also numbers beyond a double's range, which the parser reports as out of range.
        return Invalid{"the body is not valid JSON"};
    }
    if (problem)
        return *problem;
    // A body such as [] or 5 is valid JSON but has no fields to look up.
    if (!document.is_object())
        return Invalid{"the body must be a JSON object"};
    return document;
}

// The value under key unless it is missing or null.
const json* present(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    // Points into the caller's object, so it is usable only while that object lives unchanged.
    return &*found;
}

// Fills out before checking for emptiness and length, so after an Invalid it may hold the refused
// text; callers must drop it then. The limit counts bytes, not characters.
std::optional<Invalid> requiredToken(const json& object, const char* key, std::size_t maxBytes,
                                     std::string& out) {
    const json* value = present(object, key);
    if (!value)
        return Invalid{"\"" + std::string(key) + "\" is required"};
    if (!value->is_string())
        return Invalid{"\"" + std::string(key) + "\" must be a string"};
    out = value->get<std::string>();
    if (out.empty())
        return Invalid{"\"" + std::string(key) + "\" must not be empty"};
    if (out.size() > maxBytes)
        return Invalid{"\"" + std::string(key) + "\" must be at most " + std::to_string(maxBytes) +
                       " bytes"};
    return std::nullopt;
}

// A missing or null key is no problem and leaves out unset, which keeps "not sent" apart from a
// string that was sent.
std::optional<Invalid> identityField(const json& object, const char* key,
                                     std::optional<std::string>& out) {
    const json* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        return Invalid{"\"" + std::string(key) + "\" must be a string"};
    auto text = value->get<std::string>();
    // The cheap byte test comes first, so graphemeCount never has to walk a very long text. It
    // also stops a few characters built from many combining marks. With a limit of 10, 41 bytes
    // are refused uncounted, while 40 bytes still have to be at most 10 characters.
    if (text.size() > identityLimit * bytesPerCharacter || graphemeCount(text) > identityLimit) {
        return Invalid{"\"" + std::string(key) + "\" must be at most " +
                       std::to_string(identityLimit) + " characters"};
    }
    out = std::move(text);
    return std::nullopt;
}

// An empty array gives an empty list, whereas a missing or null key leaves out unset. Tags are
// collected in a local list and moved over at the end, so a refused tag leaves out untouched.
std::optional<Invalid> tags(const json& object, std::optional<std::vector<std::string>>& out) {
    const json* value = present(object, field::userTags);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        return Invalid{"\"" + std::string(field::userTags) + "\" must be an array of strings"};
    if (value->size() > maximumTags)
        return Invalid{"\"" + std::string(field::userTags) + "\" must hold at most " +
                       std::to_string(maximumTags) + " tags"};
    std::vector<std::string> list;
    for (std::size_t index = 0; index < value->size(); ++index) {
        const json& tag = (*value)[index];
        // Names the offending element in the message, counting from 0: the third tag is
        // "user_tags[2]".
        const auto name = "\"" + std::string(field::userTags) + "[" + std::to_string(index) + "]\"";
        if (!tag.is_string())
            return Invalid{name + " must be a string"};
        auto text = tag.get<std::string>();
        if (text.size() > tagLimit * bytesPerCharacter) {
            return Invalid{name + " must be at most " +
                           std::to_string(tagLimit * bytesPerCharacter) + " bytes"};
        }
        if (graphemeCount(text) > tagLimit) {
            return Invalid{name + " must be at most " + std::to_string(tagLimit) + " characters"};
        }
        list.push_back(std::move(text));
    }
    out = std::move(list);
    return std::nullopt;
}

}  // namespace

std::variant<Device, Invalid> parseRegistration(std::string_view body) {
    auto parsed = parseObject(body);
    if (auto* invalid = std::get_if<Invalid>(&parsed))
        return *invalid;
    const json& object = std::get<json>(parsed);
    Device device;
    // The braced list runs all six checks in the written order before the loop starts, so the
    // earliest listed field with a problem gives the reason. The device may be partly filled by
    // then, but it is returned only when no check complained.
    for (auto problem :
         {requiredToken(object, field::deviceToken, deviceTokenBytes, device.deviceToken),
          requiredToken(object, field::platform, platformBytes, device.platform),
          identityField(object, field::userId, device.userId),
          identityField(object, field::userEmail, device.userEmail),
          identityField(object, field::userName, device.userName), tags(object, device.userTags)}) {
        if (problem)
            return *problem;
    }
    return device;
}

std::variant<std::string, Invalid> parseIdentityClear(std::string_view body) {
    auto parsed = parseObject(body);
    if (auto* invalid = std::get_if<Invalid>(&parsed))
        return *invalid;
    const json& object = std::get<json>(parsed);
    std::string deviceToken;
    // The same byte limit as in parseRegistration, so a token accepted there is accepted here.
    if (auto problem = requiredToken(object, field::deviceToken, deviceTokenBytes, deviceToken))
        return *problem;
    const json* clear = present(object, field::clear);
    // Missing, null, false, 1 and "true" all get the same refusal. The type test must precede
    // get<bool>(), which throws for other types.
    if (!clear || !clear->is_boolean() || !clear->get<bool>())
        return Invalid{"\"clear\" must be true (clearing is the only identity change)"};
    return deviceToken;
}

std::optional<std::string> configProblem(std::string_view document) {
    std::string reason;
    std::optional<AppConfig> config;
    try {
        config = AppConfig::decode(document, &reason);
    } catch (const std::exception&) {
        // The decoder is not meant to throw; a document that makes it is no usable document.
        return "not a usable configuration document";
    }
    if (!config)
        return reason;
    // A document can decode well and still name a site address from which the policy yields no
    // base, so this is checked separately.
    if (!NavigationPolicy(config->targetUrl).base())
        return "site address not secure: \"" + config->targetUrl + "\"";
    return std::nullopt;
}

}  // namespace tavrin::backend
