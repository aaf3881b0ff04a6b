#pragma once

#include <optional>
#include <string>

#include "src/config/Color.h"

namespace tavrin {

// The named colours and images compiled into the app.
class AssetCatalog {
public:
    virtual ~AssetCatalog() = default;

    // The colour asset name; absent when the catalog has none.
    virtual std::optional<Color> color(const std::string& name) const = 0;
    // What identifies the image asset name to the renderer (a file path or a catalog name);
    // opaque to the core. Absent when the catalog has none.
    virtual std::optional<std::string> imagePath(const std::string& name) const = 0;
};

}  // namespace tavrin
