#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/Url.h"

namespace tavrin::tool {

enum class IconPurpose { any, maskable, monochrome };

struct ManifestIcon {
    Url url;
    // Each "WxH" of the sizes member, lower case, and "any"; empty when none was given.
    std::vector<std::string> sizes;
    std::string type;
    std::set<IconPurpose> purposes;
};

struct ManifestShortcut {
    std::string name;
    Url url;
};

// A web app manifest after processing: every member checked and resolved as browsers do, so
// that what is kept is what a browser installing the site would use. Members that were absent or
// invalid are absent here; the notes say what was ignored and why.
struct WebManifest {
    Url address;
    Url startUrl;
    Url scope;
    Url id;
    std::optional<std::string> name;
    std::optional<std::string> shortName;
    std::optional<std::string> description;
    std::optional<std::string> themeColor;
    std::optional<std::string> backgroundColor;
    std::optional<std::string> orientation;
    std::vector<std::string> categories;
    std::vector<ManifestIcon> icons;
    std::vector<ManifestShortcut> shortcuts;

    // Processes the manifest text fetched from manifestUrl for the page at documentUrl. Absent
    // when the text is not a JSON object (the page is then read as if it had no manifest).
    // Everything ignored is described in notes, one sentence each.
    static std::optional<WebManifest> process(std::string_view text, const Url& manifestUrl,
                                              const Url& documentUrl,
                                              std::vector<std::string>& notes);
};

// "https://host:port" with scheme and host lower case and the default port written out; absent
// for a URL without scheme or host.
std::optional<std::string> originOf(const Url& url);
bool sameOrigin(const Url& a, const Url& b);
// Same origin and the path starts with the scope's path (query and fragment do not count).
bool withinScope(const Url& url, const Url& scope);
// The site address the app keeps its pages on: scheme and host in lower case, and the port
// unless it is https's own 443.
std::string siteAddress(const Url& url);
// The URL without its fragment.
Url withoutFragment(const Url& url);

// A CSS colour in hexadecimal notation (#RGB, #RGBA, #RRGGBB, #RRGGBBAA) as "#RRGGBB", the
// opacity dropped; absent for anything else.
std::optional<std::string> hexColor(std::string_view text);

}  // namespace tavrin::tool
