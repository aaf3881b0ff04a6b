/*
 * Answers from two maps by exact key, with nullopt for a key that was never set.
 */
#include "ports/memory/MemoryBundle.h"

namespace tavrin::memory {

std::optional<std::string> MemoryBundle::infoString(const std::string& key) const {
    auto found = info_.find(key);
    if (found == info_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> MemoryBundle::resource(const std::string& name,
                                                  const std::string& extension) const {
    // Joined just as in setResource: "logo" and "png" give "logo.png".
    auto found = resources_.find(name + "." + extension);
    if (found == resources_.end())
        return std::nullopt;
    return found->second;
}

}  // namespace tavrin::memory
