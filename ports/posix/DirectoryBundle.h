#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "src/platform/Bundle.h"

namespace tavrin::posix {

// A bundle laid out as a directory: information values in Info.json at its root (a JSON object;
// only string members count), resources as files named name.extension beside it. Info.json is
// read once, at construction; a missing or corrupt one gives no values. Resources are read on
// each request. Names and extensions that could reach outside the root (containing '/' or NUL,
// or being "." or "..") give nothing.
class DirectoryBundle final : public Bundle {
public:
    explicit DirectoryBundle(std::filesystem::path root);

    std::optional<std::string> infoString(const std::string& key) const override;
    std::optional<std::string> resource(const std::string& name,
                                        const std::string& extension) const override;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::map<std::string, std::string> info_;
};

}  // namespace tavrin::posix
