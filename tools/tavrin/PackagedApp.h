#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::tool {

// What packaging needs to know about an app, read from its bundle: Info.json, app.json,
// bundled-config.json and the assets. Every text is taken as the site gave it; each file format
// that carries it escapes it on its own.
struct PackagedApp {
    struct Shortcut {
        std::string name;
        std::string url;  // absolute https
    };

    std::filesystem::path bundle;
    std::string id;
    std::string version;
    std::string name;
    std::string summary;
    std::string description;
    std::vector<std::string> categories;  // freedesktop category names only
    std::vector<Shortcut> shortcuts;
    std::optional<std::string> homepage;      // the site's address
    std::optional<std::string> primaryColor;  // #RRGGBB
    std::filesystem::path icon;               // inside the bundle, SVG or PNG

    // The bundle at directory, checked for what every package needs; throws Failure naming the
    // first fault.
    static PackagedApp read(const std::filesystem::path& directory);

    // The Debian package name: the id in lower case with '.' and '_' as '-'.
    std::string packageName() const;
};

// text as one line of display text: every control character and line break becomes a space,
// runs of spaces one, no space at either end.
std::string displayLine(const std::string& text);

}  // namespace tavrin::tool
