#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/Url.h"

namespace tavrin::tool {

// An icon a page links to with <link rel=icon> or <link rel=apple-touch-icon>.
struct LinkedIcon {
    Url url;
    std::string sizes;  // the sizes attribute as written
    std::string type;   // the type attribute, lower case
};

// What a page's head says about the app it could become: only what the bundle needs.
struct PageHead {
    // The <title> text, whitespace collapsed.
    std::optional<std::string> title;
    // <meta name=application-name>, <meta name=apple-mobile-web-app-title>,
    // <meta property=og:site_name>, <meta name=description>, <meta name=theme-color>.
    std::optional<std::string> applicationName;
    std::optional<std::string> appleTitle;
    std::optional<std::string> siteName;
    std::optional<std::string> description;
    std::optional<std::string> themeColor;
    // The first <link rel=manifest>, resolved against the document's base address.
    std::optional<Url> manifest;
    std::vector<LinkedIcon> icons;

    // Reads the head of an HTML document with libxml2's HTML parser (tolerant of broken markup,
    // no network). Relative addresses resolve against the first <base href>, else documentUrl.
    static PageHead parse(std::string_view html, const Url& documentUrl);
};

// Runs of whitespace and control characters (line breaks among them) collapsed to one space and
// trimmed at both ends, as HTML treats text: outside text kept this way is always one line.
std::string collapseWhitespace(std::string_view text);

}  // namespace tavrin::tool
