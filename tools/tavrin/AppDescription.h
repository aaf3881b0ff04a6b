#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/tavrin/PageHead.h"
#include "tools/tavrin/WebManifest.h"

namespace tavrin::tool {

// An icon worth fetching, in the order of preference.
struct IconCandidate {
    Url url;
    bool maskable = false;
    // Declared as scalable (an SVG type or file name, or sizes="any").
    bool scalable = false;
    // The largest edge the site declares; 0 when it declares none.
    int declaredSize = 0;
};

// Everything the bundle says about the app that can be decided from the page and its manifest,
// before any icon is fetched.
struct AppDescription {
    Url startUrl;
    std::string name;
    std::string shortName;
    std::string summary;
    std::string description;
    std::string themeColor;
    std::string backgroundColor;
    // The app's orientation rule: "portrait", "landscape" or "auto".
    std::string orientation;
    // Freedesktop menu categories.
    std::vector<std::string> categories;
    std::vector<ManifestShortcut> shortcuts;
    std::vector<IconCandidate> icons;

    // Decides from the page's head and its processed manifest (absent when the page has none or
    // it was ignored). nameOverride replaces the site's names. Guesses and ignored parts are
    // added to notes. Throws Failure when the site names no app at all.
    static AppDescription decide(const Url& page, const PageHead& head,
                                 const std::optional<WebManifest>& manifest,
                                 const std::optional<std::string>& nameOverride,
                                 std::vector<std::string>& notes);
};

// The freedesktop categories for a manifest's categories; unknown ones are left out.
std::vector<std::string> desktopCategories(const std::vector<std::string>& manifestCategories);

}  // namespace tavrin::tool
