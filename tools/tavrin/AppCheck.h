#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::tool {

// The demo bundle's development token: public, so never a real app's.
inline constexpr const char* demoToken = "fernwood-demo-local-development";

// Everything packaging and launching need from a bundle folder, one sentence per fault, each
// naming the file: information values (a valid id, a real token, an https backend), a valid
// configuration, page scripts that are files (a link that dangles leaves the app on its splash),
// a usable icon and the launch assets. Empty for a sound bundle.
std::vector<std::string> checkBundle(const std::filesystem::path& bundle);

}  // namespace tavrin::tool
