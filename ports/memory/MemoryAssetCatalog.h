#pragma once

#include <map>
#include <string>
#include <utility>

#include "src/platform/AssetCatalog.h"

namespace tavrin::memory {

// An asset catalog held in memory: colours and image paths set by the test or tool.
class MemoryAssetCatalog final : public AssetCatalog {
public:
    std::optional<Color> color(const std::string& name) const override;
    std::optional<std::string> imagePath(const std::string& name) const override;

    void setColor(const std::string& name, Color color) { colors_[name] = color; }
    void setImagePath(const std::string& name, std::string path) {
        images_[name] = std::move(path);
    }

private:
    std::map<std::string, Color> colors_;
    std::map<std::string, std::string> images_;
};

}  // namespace tavrin::memory
