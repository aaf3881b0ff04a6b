/*
 * Makes or accepts a directory and hands out an object for it only after checking its type, owner
 * and mode. The object then carries just the path, as the descriptor used for checking is closed
 * again. An existing directory is judged as it stands: its mode is never changed to make it pass.
 * Each refusal fills the error text and returns nothing.
 */
#include "ports/posix/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tavrin::posix {
namespace {

// Drops the file type bits: 040755 gives "0755".
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An unset, empty or relative value counts as absent, so the result never depends on the
    // working directory.
    if (!value || *value != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::optional<PrivateDirectory> PrivateDirectory::open(const std::filesystem::path& path,
                                                       std::string& error) {
    const auto described = "the private directory " + path.string();
    // The root is its own parent and is refused; "/a/" also has an empty filename, but its parent
    // "/a" differs, so it passes.
    if (path.empty() || (path.filename().empty() && path.parent_path() == path)) {
        error = described + " cannot be used";
        return std::nullopt;
    }
    if (path.has_parent_path()) {
        std::error_code ignored;
        // A failure here needs no report, because the mkdir below then fails and gives the reason.
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = described + " cannot be made: " + std::strerror(errno);
        return std::nullopt;
    }
    // Checked through a descriptor of the directory itself: a link in its place is refused, and
    // nothing can be swapped in between the check and what it checks.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved because lstat may overwrite errno. The open can fail with ENOTDIR for a link as
        // well, so lstat is asked first to tell the two apart.
        const int cause = errno;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            error = described + " is a symbolic link";
        } else if (cause == ENOTDIR) {
            error = described + " is not a directory";
        } else {
            error = described + " cannot be opened: " + std::strerror(cause);
        }
        return std::nullopt;
    }
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!stated) {
        error = described + " cannot be examined";
        return std::nullopt;
    }
    if (info.st_uid != ::geteuid()) {
        error = described + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
        return std::nullopt;
    }
    // Any group or other bit refuses: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((info.st_mode & 077) != 0) {
        error = described + " is open to other users (mode " + octal(info.st_mode) +
                "); it must be 0700";
        return std::nullopt;
    }
    return PrivateDirectory(path);
}

std::filesystem::path PrivateDirectory::defaultPath() {
    if (auto cache = absoluteVariable("XDG_CACHE_HOME"))
        return *cache / "tavrin";
    if (auto home = absoluteVariable("HOME"))
        return *home / ".cache" / "tavrin";
    std::error_code error;
    auto temporary = std::filesystem::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    // The uid keeps users apart in a temporary directory they may share.
    return temporary / ("tavrin-" + std::to_string(::geteuid()));
}

}  // namespace tavrin::posix
