#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::gtk {

// Where installed apps and the shell's own files live: an app package puts its bundle under
// `<data dir>/tavrin/apps/<app id>/`, the shell package its page scripts under
// `<data dir>/tavrin/resources/`.
namespace installed {

// The user's data directory ($XDG_DATA_HOME, else ~/.local/share), then the system's
// ($XDG_DATA_DIRS, else /usr/local/share and /usr/share), then /app/share inside a Flatpak
// sandbox when the list lacks it. Relative entries are ignored, as the base directory rules say.
std::vector<std::filesystem::path> dataDirectories();

// The bundle directory of the app installed under appId: the first data directory holding
// tavrin/apps/<appId>. On failure the one-line reason.
std::variant<std::filesystem::path, std::string> locateBundle(const std::string& appId);

// Folders holding the shell's installed copies of the page scripts, best first: beside the
// running executable (share/tavrin/resources under its prefix, so an install moved to another
// prefix still finds its own), then the data directories, then the source tree of a development
// build.
std::vector<std::filesystem::path> sharedResourceDirectories();

}  // namespace installed
}  // namespace tavrin::gtk
