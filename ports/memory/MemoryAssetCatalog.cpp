/*
 * Looks up colours and image paths by exact, case-sensitive name in two separate maps, returning a
 * copy, or nullopt when the name was never set.
 */
#include "ports/memory/MemoryAssetCatalog.h"

namespace tavrin::memory {

std::optional<Color> MemoryAssetCatalog::color(const std::string& name) const {
    auto found = colors_.find(name);
    if (found == colors_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> MemoryAssetCatalog::imagePath(const std::string& name) const {
    auto found = images_.find(name);
    if (found == images_.end())
        return std::nullopt;
    return found->second;
}

}  // namespace tavrin::memory
