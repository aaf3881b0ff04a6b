/*
 * Serves named colours and images from a bundle's assets folder. The constructor loads the colours
 * into a map that color() answers from, while imagePath() looks at the disk on each call, so an
 * image added later is found but a changed colour is not.
 */
#include "ports/gtk/app/DirectoryAssetCatalog.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace tavrin::gtk {

namespace {

// Color::hex() accepts any text, so bad entries must be turned away here: "#12345G" has the right
// length but fails on the G.
bool colourText(const std::string& text) {
    if (text.size() != 7 && text.size() != 9)
        return false;
    if (text[0] != '#')
        return false;
    return text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
}

}  // namespace

DirectoryAssetCatalog::DirectoryAssetCatalog(std::filesystem::path bundleDirectory)
    : directory_(std::move(bundleDirectory) / "assets") {
    std::ifstream stream(directory_ / "colors.json", std::ios::binary);
    if (!stream)
        return;
    const auto colours = nlohmann::json::parse(stream, nullptr, /*allow_exceptions=*/false);
    if (!colours.is_object())
        return;
    for (const auto& [name, value] : colours.items()) {
        if (value.is_string() && colourText(value.get<std::string>()))
            colors_[name] = Color::hex(value.get<std::string>());
    }
}

std::optional<Color> DirectoryAssetCatalog::color(const std::string& name) const {
    auto found = colors_.find(name);
    if (found == colors_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> DirectoryAssetCatalog::imagePath(const std::string& name) const {
    // A slash could lead into another folder, so "icons/cart" is refused even if such a file
    // exists.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    for (const char* extension : {".svg", ".png", ".jpg"}) {
        auto file = directory_ / (name + extension);
        // Receives lookup errors that would otherwise throw; the next extension is then tried.
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error))
            return file.string();
    }
    return std::nullopt;
}

}  // namespace tavrin::gtk
