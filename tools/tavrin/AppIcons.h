#pragma once

#include <filesystem>

#include "tools/tavrin/PackagedApp.h"
#include "tools/tavrin/Staging.h"

namespace tavrin::tool {

// Sizes of the PNG icons installed beside the scalable one.
inline constexpr int iconSizes[] = {48, 64, 128, 256, 512};

// Puts the app's icon into the hicolor theme under iconsFolder (relative to the staging root):
// scalable/apps/<id>.svg for an SVG, and NxN/apps/<id>.png for every size a raster icon can give
// without being enlarged (an SVG gives all). Throws Failure for an icon that does not load or is
// not square, or a raster one smaller than the smallest size.
void addIcons(const Staging& staging, const PackagedApp& app,
              const std::filesystem::path& iconsFolder);

}  // namespace tavrin::tool
