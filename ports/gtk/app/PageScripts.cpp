/*
 * Chooses a source file for each page script at launch, then serves those files when the app asks
 * its bundle for them. resolve settles one path per name, taking the bundle's own copy before the
 * shared directories in their order, or returns the reason it could not. AppBundle answers from
 * that map and passes other names on to the bundle directory.
 */
#include "ports/gtk/app/PageScripts.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace tavrin::gtk {

namespace {

// Whether file opens and reads to the end (a regular file, or a link to one).
bool readable(const std::filesystem::path& file) {
    std::error_code error;
    // A directory can be opened as a stream on Linux, so the file type is checked first; the check
    // follows links.
    if (!std::filesystem::is_regular_file(file, error))
        return false;
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return false;
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return !stream.bad();
}

}  // namespace

std::variant<PageScripts, std::string> PageScripts::resolve(
    const std::filesystem::path& bundleDirectory,
    const std::vector<std::filesystem::path>& sharedDirectories) {
    PageScripts scripts;
    for (const char* name : names) {
        const auto own = bundleDirectory / name;
        std::error_code error;
        // Looks at the entry itself, not at what it points to, so a dangling link still counts as
        // a copy the bundle carries and is not passed over for a shared one.
        const auto status = std::filesystem::symlink_status(own, error);
        if (std::filesystem::exists(status)) {
            if (std::filesystem::is_symlink(status) && !std::filesystem::exists(own, error))
                return "page script " + own.string() + " is a link to " +
                       std::filesystem::read_symlink(own, error).string() +
                       ", which does not exist";
            if (!readable(own))
                return "page script " + own.string() + " cannot be read";
            scripts.files_[name] = own;
            continue;
        }
        for (const auto& directory : sharedDirectories) {
            // An unreadable shared copy is skipped and the next directory tried, whereas an
            // unreadable copy in the bundle ends the search with an error.
            if (readable(directory / name)) {
                scripts.files_[name] = directory / name;
                break;
            }
        }
        if (!scripts.files_.contains(name)) {
            std::string places;
            for (const auto& directory : sharedDirectories)
                places += (places.empty() ? "" : ", ") + directory.string();
            return "page script " + std::string(name) + " is neither in the bundle " +
                   bundleDirectory.string() + " nor in the shell's resources (" + places + ")";
        }
    }
    return scripts;
}

AppBundle::AppBundle(std::filesystem::path root, PageScripts scripts)
    : directory_(std::move(root)), scripts_(std::move(scripts)) {}

std::optional<std::string> AppBundle::infoString(const std::string& key) const {
    return directory_.infoString(key);
}

std::optional<std::string> AppBundle::resource(const std::string& name,
                                               const std::string& extension) const {
    // The map is keyed by whole file names: "location-bridge" with "js" finds
    // "location-bridge.js".
    const auto found = scripts_.files().find(name + "." + extension);
    if (found == scripts_.files().end())
        return directory_.resource(name, extension);
    // Read anew on each call, since resolve kept only the path; a file that has gone since then
    // gives nullopt, with no second search.
    std::ifstream stream(found->second, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad())
        return std::nullopt;
    return bytes.str();
}

}  // namespace tavrin::gtk
