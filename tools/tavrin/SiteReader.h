#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/tavrin/AppDescription.h"
#include "tools/tavrin/AppIcon.h"
#include "tools/tavrin/SiteFetcher.h"

namespace tavrin::tool {

// The icon the app gets, with where it came from.
struct ChosenIcon {
    PreparedIcon icon;
    std::string source;  // its address, or a file: URL for --icon
    std::string sha256;  // of the bytes as fetched or read
};

// A site read as an app: the page as answered, its manifest, the decisions and the icon.
struct SiteReading {
    Url page;
    std::optional<WebManifest> manifest;
    AppDescription app;
    ChosenIcon icon;
    std::vector<std::string> notes;
};

struct SiteReadOptions {
    std::optional<std::string> name;
    std::optional<std::filesystem::path> iconFile;
};

// Fetches the page, reads its head and manifest, and picks the icon: the first scalable icon
// that stands alone, else the largest usable raster. Throws Failure on a page that cannot be
// fetched and when no icon is usable and none was given.
SiteReading readSite(const Url& address, const SiteFetcher& fetcher,
                     const SiteReadOptions& options);

// The icon file given on the command line, held to the same rules as a site's icon.
ChosenIcon iconFromFile(const std::filesystem::path& file);

}  // namespace tavrin::tool
