#pragma once

#include <map>
#include <string>
#include <utility>

#include "src/platform/Bundle.h"

namespace tavrin::memory {

// A bundle held in memory: information strings and resources set by the test or tool.
class MemoryBundle final : public Bundle {
public:
    std::optional<std::string> infoString(const std::string& key) const override;
    std::optional<std::string> resource(const std::string& name,
                                        const std::string& extension) const override;

    void setInfoString(const std::string& key, std::string value) { info_[key] = std::move(value); }
    void setResource(const std::string& name, const std::string& extension, std::string bytes) {
        resources_[name + "." + extension] = std::move(bytes);
    }

private:
    std::map<std::string, std::string> info_;
    std::map<std::string, std::string> resources_;
};

}  // namespace tavrin::memory
