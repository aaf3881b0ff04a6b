/*
 * Builds a package's folder tree on disk. The constructor makes the temporary folder, write and
 * copy fill it, and the destructor deletes it. settle is static and works on whichever folder it
 * is given; it belongs after the last write, since a later write would bring back a current time.
 */
#include "tools/tavrin/Staging.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tools/tavrin/Commands.h"

namespace tavrin::tool {

Staging::Staging() {
    GError* error = nullptr;
    g_autofree gchar* made = g_dir_make_tmp("tavrin-package-XXXXXX", &error);
    if (!made) {
        std::string reason = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw Failure{"cannot make a temporary folder: " + reason};
    }
    root_ = made;
}

Staging::~Staging() {
    // With an error_code a filesystem error is not thrown out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(root_, error);
}

void Staging::write(const std::filesystem::path& relative, const std::string& bytes) const {
    const auto file = root_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << bytes;
    // Closed before the check so that an error in flushing the last bytes is seen as well.
    stream.close();
    if (!stream)
        throw Failure{"cannot write " + file.string()};
}

void Staging::copy(const std::filesystem::path& from, const std::filesystem::path& relative) const {
    write(relative, readFileBytes(from));
}

void Staging::settle(const std::filesystem::path& folder, std::time_t time) {
    const timespec times[2] = {{time, 0}, {time, 0}};
    auto fix = [&times](const std::filesystem::path& path, bool directory) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0)
            throw Failure{"cannot read " + path.string()};
        const bool executable = (status.st_mode & S_IXUSR) != 0;
        // Only the owner's execute bit counts for a file: 0700 becomes 0755 and 0640 becomes 0644.
        const mode_t mode = directory || executable ? 0755 : 0644;
        if (chmod(path.c_str(), mode) != 0 ||
            utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw Failure{"cannot set the time of " + path.string()};
    };
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        fix(entry.path(), entry.is_directory() && !entry.is_symlink());
    // The iterator does not yield the folder it starts from.
    fix(folder, true);
}

std::string readFileBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        throw Failure{"cannot read " + file.string()};
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    // An empty file sets the fail state on bytes, not on stream, and so reads as an empty string.
    if (stream.bad())
        throw Failure{"cannot read " + file.string()};
    return bytes.str();
}

}  // namespace tavrin::tool
