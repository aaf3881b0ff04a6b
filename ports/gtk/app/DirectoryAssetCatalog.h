#pragma once

#include <filesystem>
#include <map>

#include "src/platform/AssetCatalog.h"

namespace tavrin::gtk {

// The named assets of a bundle directory, in its assets/ folder: colours in colors.json (an
// object of names to "#RRGGBB" or "#AARRGGBB" texts), images as files named after the asset
// (name.svg, name.png or name.jpg, tried in that order). colors.json is read once; a missing or
// corrupt one gives no colours, and entries that are not colour texts are skipped.
class DirectoryAssetCatalog final : public AssetCatalog {
public:
    explicit DirectoryAssetCatalog(std::filesystem::path bundleDirectory);

    std::optional<Color> color(const std::string& name) const override;
    // The image file's path.
    std::optional<std::string> imagePath(const std::string& name) const override;

private:
    std::filesystem::path directory_;
    std::map<std::string, Color> colors_;
};

}  // namespace tavrin::gtk
