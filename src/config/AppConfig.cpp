/*
 * Turns JSON text into an AppConfig and back. decode() parses the text, then hands the tree to a
 * Decoder that lives for that one call and fills a fresh record key by key; a reader that fails
 * returns false, and the && chains carry that up so that no half-filled record gets out. Unknown
 * keys are ignored. A key that may be missing leaves its field alone, so the defaults are the
 * member initialisers in the header. encode() writes the same keys, so the two sides must change
 * together.
 */
#include "src/config/AppConfig.h"

#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

using nlohmann::json;

// Reads one configuration document, stopping at the first key that breaks the type rules.
class Decoder {
public:
    explicit Decoder(std::string* error) : error_(error) {}

    std::optional<AppConfig> config(const json& document) {
        if (!document.is_object()) {
            fail("the document must be a JSON object");
            return std::nullopt;
        }
        AppConfig config;
        // The chain stops at the first reader that fails, so the error names the earliest bad key
        // in this order: with a numeric startUrl and no targetUrl, only startUrl is reported.
        auto ok = optionalString(document, "startUrl", "", config.startUrl) &&
                  boolean(document, "appModeEnabled", "", config.appModeEnabled) &&
                  requiredString(document, "targetUrl", "", config.targetUrl) &&
                  string(document, "primaryColor", "", config.primaryColor) &&
                  string(document, "secondaryColor", "", config.secondaryColor) &&
                  optionalString(document, "splashLogoUrl", "", config.splashLogoUrl) &&
                  optionalString(document, "splashImageUrl", "", config.splashImageUrl) &&
                  optionalString(document, "userAgentSuffix", "", config.userAgentSuffix) &&
                  features(document, config.features);
        if (!ok)
            return std::nullopt;
        return config;
    }

private:
    static std::string name(const std::string& prefix, const std::string& key) {
        return "\"" + prefix + key + "\"";
    }

    // The result is false in every case, so a reader can record the reason and give up in one
    // return statement.
    bool fail(std::string reason) {
        if (error_)
            *error_ = std::move(reason);
        return false;
    }

    // The value under key, or nullptr when the key is missing or null (the two mean the same).
    static const json* present(const json& object, const std::string& key) {
        auto found = object.find(key);
        if (found == object.end() || found->is_null())
            return nullptr;
        return &*found;
    }

    // Succeeds without touching out when the key is absent. The string "true" or the number 1 is
    // refused, not converted.
    bool boolean(const json& object, const std::string& key, const std::string& prefix, bool& out) {
        const json* value = present(object, key);
        if (!value)
            return true;
        if (!value->is_boolean())
            return fail(name(prefix, key) + " must be a boolean");
        out = value->get<bool>();
        return true;
    }

    bool string(const json& object, const std::string& key, const std::string& prefix,
                std::string& out) {
        const json* value = present(object, key);
        if (!value)
            return true;
        if (!value->is_string())
            return fail(name(prefix, key) + " must be a string");
        out = value->get<std::string>();
        return true;
    }

    // Reads into a local first, since string() reports success for a missing key too. The second
    // lookup tells the cases apart: a missing or null key leaves out as it was, while "" gives an
    // optional that holds an empty string.
    bool optionalString(const json& object, const std::string& key, const std::string& prefix,
                        std::optional<std::string>& out) {
        std::string text;
        if (!string(object, key, prefix, text))
            return false;
        if (present(object, key))
            out = std::move(text);
        return true;
    }

    // The presence check must come first because string() accepts a missing key. Only presence and
    // type are checked, so "targetUrl": "" passes.
    bool requiredString(const json& object, const std::string& key, const std::string& prefix,
                        std::string& out) {
        if (!present(object, key))
            return fail(name(prefix, key) + " is required");
        return string(object, key, prefix, out);
    }

    bool features(const json& document, AppFeatures& out) {
        const json* object = present(document, "features");
        if (!object)
            return true;
        if (!object->is_object())
            return fail("\"features\" must be an object");
        const std::string prefix = "features.";
        return boolean(*object, "enablePushNotifications", prefix, out.enablePushNotifications) &&
               boolean(*object, "enableBiometrics", prefix, out.enableBiometrics) &&
               boolean(*object, "enableLocation", prefix, out.enableLocation) &&
               boolean(*object, "showBottomNav", prefix, out.showBottomNav) &&
               string(*object, "screenOrientation", prefix, out.screenOrientation) &&
               tabs(*object, out.navigationTabs) && hiddenPaths(*object, out.hiddenNavPaths);
    }

    // Appends straight to out, so a failure at a later entry leaves the earlier ones there;
    // config() then drops the whole record.
    bool tabs(const json& features, std::vector<NavigationTab>& out) {
        const json* list = present(features, "navigationTabs");
        if (!list)
            return true;
        if (!list->is_array())
            return fail("\"features.navigationTabs\" must be an array");
        for (std::size_t index = 0; index < list->size(); ++index) {
            const json& item = (*list)[index];
            auto prefix = "features.navigationTabs[" + std::to_string(index) + "]";
            if (!item.is_object())
                return fail("\"" + prefix + "\" must be an object");
            // All three fields are required, unlike the other feature keys. Indexes count from
            // zero: a second tab without an icon is reported as "features.navigationTabs[1].icon"
            // is required.
            NavigationTab tab;
            prefix += ".";
            if (!requiredString(item, "label", prefix, tab.label) ||
                !requiredString(item, "icon", prefix, tab.icon) ||
                !requiredString(item, "path", prefix, tab.path)) {
                return false;
            }
            out.push_back(std::move(tab));
        }
        return true;
    }

    bool hiddenPaths(const json& features, std::vector<std::string>& out) {
        const json* list = present(features, "hiddenNavPaths");
        if (!list)
            return true;
        if (!list->is_array())
            return fail("\"features.hiddenNavPaths\" must be an array");
        for (std::size_t index = 0; index < list->size(); ++index) {
            const json& item = (*list)[index];
            // A null entry fails here, although a null under a key counts as missing: ["/cart",
            // null] is reported at index 1.
            if (!item.is_string()) {
                return fail("\"features.hiddenNavPaths[" + std::to_string(index) +
                            "]\" must be a string");
            }
            out.push_back(item.get<std::string>());
        }
        return true;
    }

    // Borrowed from the caller and may be null. Only fail() writes through it, so a successful
    // read leaves the caller's string as it was.
    std::string* error_;
};

}  // namespace

AppConfig::AppConfig(std::string siteAddress)
    : targetUrl(std::move(siteAddress)), primaryColor("#008000") {}

std::optional<AppConfig> AppConfig::decode(std::string_view text, std::string* error) {
    json document;
    // The parse_error handler has to stand first: json::exception is its base class and would
    // otherwise catch it, losing the byte position.
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& failure) {
        // The library's own message quotes the offending bytes; the position is enough.
        if (error)
            *error = "not valid JSON (at byte " + std::to_string(failure.byte) + ")";
        return std::nullopt;
    } catch (const json::exception&) {
        // A number beyond the range of a double (1e999) is valid JSON that has no value here,
        // wherever it stands, even under a key that is otherwise ignored.
        if (error)
            *error = "a number is out of range";
        return std::nullopt;
    }
    return Decoder(error).config(document);
}

std::optional<std::string> AppConfig::encode() const {
    using ordered = nlohmann::ordered_json;
    // The ordered type keeps keys in the order they are inserted, where plain json would sort
    // them. Starting from an explicit array makes a configuration without tabs write [] and not
    // null.
    ordered tabs = ordered::array();
    for (const auto& tab : features.navigationTabs) {
        tabs.push_back({{"label", tab.label}, {"icon", tab.icon}, {"path", tab.path}});
    }
    ordered document = ordered::object();
    // An absent optional is left out, but one holding an empty string is written, so decode()
    // restores the difference.
    if (startUrl)
        document["startUrl"] = *startUrl;
    document["appModeEnabled"] = appModeEnabled;
    document["targetUrl"] = targetUrl;
    document["primaryColor"] = primaryColor;
    document["secondaryColor"] = secondaryColor;
    if (splashLogoUrl)
        document["splashLogoUrl"] = *splashLogoUrl;
    if (splashImageUrl)
        document["splashImageUrl"] = *splashImageUrl;
    if (userAgentSuffix)
        document["userAgentSuffix"] = *userAgentSuffix;
    document["features"] = {
        {"enablePushNotifications", features.enablePushNotifications},
        {"enableBiometrics", features.enableBiometrics},
        {"enableLocation", features.enableLocation},
        {"showBottomNav", features.showBottomNav},
        {"screenOrientation", features.screenOrientation},
        {"navigationTabs", std::move(tabs)},
        {"hiddenNavPaths", features.hiddenNavPaths},
    };
    try {
        return document.dump();
    } catch (const ordered::type_error&) {
        return std::nullopt;  // a string that is not UTF-8 has no JSON form
    }
}

}  // namespace tavrin
