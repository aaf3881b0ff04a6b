#pragma once

#include <optional>
#include <string>

namespace tavrin {

// The app's read-only bundle: information values fixed at build time, and resources.
class Bundle {
public:
    virtual ~Bundle() = default;

    // The information value under key when it is present and a string.
    virtual std::optional<std::string> infoString(const std::string& key) const = 0;
    // The bytes of the resource name.extension; absent when missing or unreadable.
    virtual std::optional<std::string> resource(const std::string& name,
                                                const std::string& extension) const = 0;
};

}  // namespace tavrin
