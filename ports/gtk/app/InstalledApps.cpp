/*
 * Builds ordered lists of directories from the environment and looks for an app's bundle along
 * them. dataDirectories reads the environment afresh on each call and both lookups walk its
 * result, so its order decides which copy wins. A directory named twice keeps its earlier place.
 */
#include "ports/gtk/app/InstalledApps.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tavrin::gtk::installed {

namespace {

// Keeps the absolute entries in their order: "/a::b:/c" gives /a and /c.
std::vector<std::filesystem::path> absoluteEntries(std::string_view list) {
    std::vector<std::filesystem::path> entries;
    while (!list.empty()) {
        const auto colon = list.find(':');
        const auto entry = list.substr(0, colon);
        if (!entry.empty() && entry.front() == '/')
            entries.emplace_back(entry);
        // Without this stop, npos + 1 would wrap to 0, remove nothing and loop forever on the last
        // entry.
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    return entries;
}

// Compares normalized spellings without touching the disk: /usr/./share and /usr/share count as
// one, while a link and its target stay two.
void addOnce(std::vector<std::filesystem::path>& list, const std::filesystem::path& entry) {
    const auto normal = entry.lexically_normal();
    if (std::find(list.begin(), list.end(), normal) == list.end())
        list.push_back(normal);
}

}  // namespace

std::vector<std::filesystem::path> dataDirectories() {
    std::vector<std::filesystem::path> directories;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home == '/') {
        addOnce(directories, home);
    } else if (const char* user = std::getenv("HOME"); user && *user == '/') {
        addOnce(directories, std::filesystem::path(user) / ".local/share");
    }
    const char* system = std::getenv("XDG_DATA_DIRS");
    auto entries = absoluteEntries(system && *system ? system : "");
    // A list holding only relative entries ends up here too, just like an unset one.
    if (entries.empty())
        entries = {"/usr/local/share", "/usr/share"};
    for (const auto& entry : entries)
        addOnce(directories, entry);
    std::error_code error;
    if (std::filesystem::exists("/.flatpak-info", error))
        addOnce(directories, "/app/share");
    return directories;
}

std::variant<std::filesystem::path, std::string> locateBundle(const std::string& appId) {
    std::error_code error;
    for (const auto& directory : dataDirectories()) {
        const auto bundle = directory / "tavrin" / "apps" / appId;
        if (std::filesystem::is_directory(bundle, error))
            return bundle;
    }
    return "no installed app " + appId + " (looked for tavrin/apps/" + appId +
           " in $XDG_DATA_HOME and $XDG_DATA_DIRS)";
}

std::vector<std::filesystem::path> sharedResourceDirectories() {
    std::vector<std::filesystem::path> directories;
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Two steps up from the file: /opt/t/bin/app gives /opt/t/share/tavrin/resources. If the link
    // cannot be read, this place is left out.
    if (!error)
        addOnce(directories, executable.parent_path().parent_path() / "share/tavrin/resources");
    for (const auto& directory : dataDirectories())
        addOnce(directories, directory / "tavrin/resources");
#ifdef TAVRIN_SOURCE_RESOURCES
    addOnce(directories, TAVRIN_SOURCE_RESOURCES);
#endif
    return directories;
}

}  // namespace tavrin::gtk::installed
