#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::tool {

// An icon made ready for the bundle: the file's bytes and its extension.
struct PreparedIcon {
    std::string extension;  // "svg" or "png"
    std::string bytes;
    // The raster's edge in pixels; absent for a scalable icon.
    std::optional<int> size;
};

// Icons the desktop can show at any size: a square SVG that stands alone, else a square raster
// of at least this many pixels. Nothing is ever upscaled.
constexpr int minimumIconSize = 256;
// Rasters larger than this are scaled down to it; icons are never shown larger.
constexpr int maximumIconSize = 1024;

// Makes an icon out of downloaded bytes: an SVG without outside references, or a PNG, ICO or
// WebP raster decoded with gdk-pixbuf and written as PNG. A maskable icon keeps only its safe
// zone (the centre 80%), the part every mask shape shows. Absent when the icon is not usable;
// reason then says why.
std::optional<PreparedIcon> prepareIcon(std::string_view bytes, bool maskable, std::string& reason);

// True when the bytes look like an SVG document rather than a raster.
bool looksLikeSvg(std::string_view bytes);

// An SVG that can be drawn without fetching or running anything: no references to other files
// or addresses (href, url(), @import), no scripts, no foreign content, no entity declarations.
// reason says what was found otherwise.
bool svgIsSelfContained(std::string_view svg, std::string& reason);

}  // namespace tavrin::tool
