#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::gtk {

// Keeping a finished download: a copy of the private file in the user's Downloads folder under
// the name the site gave it, numbered like a file manager numbers copies when the name is taken.
class DownloadSaver {
public:
    // The user's Downloads folder: $XDG_DOWNLOAD_DIR when it is an absolute path, else the
    // folder the desktop's user directories name, else ~/Downloads.
    static std::filesystem::path downloadsFolder();

    // The name for copy number `number` of a file called name: the name itself for 0, else
    // "stem (number).extension". The extension starts at the last dot (".tar.gz" and the like
    // count whole); a name starting with its only dot has none. The result fits a file name
    // (255 bytes): the stem is cut at a character boundary when needed.
    static std::string numberedName(const std::string& name, int number);

    // Copies file into folder, creating the folder when missing, under name or the first
    // numbered name not taken (up to maxCopies). Never replaces anything, never writes through a
    // link planted under the name, and leaves no partial copy behind. The path written, or
    // absent with a one-line reason in error.
    static constexpr int maxCopies = 999;
    static std::optional<std::filesystem::path> saveCopy(const std::filesystem::path& file,
                                                         const std::filesystem::path& folder,
                                                         const std::string& name,
                                                         std::string& error);
};

}  // namespace tavrin::gtk
