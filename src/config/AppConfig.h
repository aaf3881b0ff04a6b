#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// One bottom-navigation entry.
struct NavigationTab {
    std::string label;
    std::string icon;
    // Relative to the site address or absolute; also the tab's key in the shell.
    std::string path;

    // The label immediately followed by the path: "Shop" with "/shop" gives "Shop/shop".
    std::string id() const { return label + path; }

    friend bool operator==(const NavigationTab&, const NavigationTab&) = default;
};

struct AppFeatures {
    bool enablePushNotifications = false;
    bool enableBiometrics = false;
    bool enableLocation = false;
    bool showBottomNav = false;
    std::string screenOrientation = "portrait";
    std::vector<NavigationTab> navigationTabs;
    std::vector<std::string> hiddenNavPaths;

    friend bool operator==(const AppFeatures&, const AppFeatures&) = default;
};

// Everything that makes one build of the app look and behave like one website.
struct AppConfig {
    std::optional<std::string> startUrl;
    bool appModeEnabled = false;
    std::string targetUrl;
    std::string primaryColor = "#0F9B9B";
    std::string secondaryColor = "#FFFFFF";
    std::optional<std::string> splashLogoUrl;
    std::optional<std::string> splashImageUrl;
    std::optional<std::string> userAgentSuffix;
    AppFeatures features;

    // The decoder's defaults with an empty site address.
    AppConfig() = default;
    // The built-in configuration, used when no saved or bundled one can be read; its primary
    // colour differs from the decoder's default.
    explicit AppConfig(std::string siteAddress);

    // Strict decoding of the JSON document: a missing "targetUrl", a wrong type anywhere or a
    // document that is not an object gives nothing. On failure, error (when given) receives the
    // reason, naming the key, e.g. "features.showBottomNav" must be a boolean.
    static std::optional<AppConfig> decode(std::string_view json, std::string* error = nullptr);
    // The JSON document that decode() reads back into an equal record; absent only when a string
    // is not valid UTF-8 and so cannot be written as JSON.
    std::optional<std::string> encode() const;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

}  // namespace tavrin
