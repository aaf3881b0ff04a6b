/*
 * Implements file operations with POSIX calls, reporting failure as false, null or an empty
 * result. Listing and removal open a directory once and then work relative to its descriptor, so a
 * path that changes meanwhile cannot redirect them. A small owner class holds the stream, and
 * removal recurses through it one level at a time. Building starts from an opened private
 * directory, which is then only handed out as the temporary path.
 */
#include "ports/posix/PosixFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

namespace tavrin::posix {
namespace {

// Owns an open directory stream.
class Directory {
public:
    // Takes ownership of fd. A negative fd gives a closed object, so the result of an open call
    // can be passed in unchecked. When fdopendir fails the descriptor still belongs to the caller,
    // hence the close.
    explicit Directory(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && !dir_)
            ::close(fd);
    }
    ~Directory() {
        if (dir_)
            ::closedir(dir_);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    int fd() const { return ::dirfd(dir_); }

    // The names in the directory, without "." and "..".
    std::vector<std::string> names() {
        std::vector<std::string> result;
        while (const dirent* entry = ::readdir(dir_)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                result.push_back(std::move(name));
        }
        return result;
    }

private:
    DIR* dir_;
};

int openDirectoryAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes name in parent, emptying it first when it is a directory. Works on descriptors
// throughout so that nothing swapped in for a directory while it is emptied is followed.
bool removeAt(int parent, const char* name) {
    // Without flags unlinkat removes files and symbolic links, and refuses directories: Linux
    // reports EISDIR, POSIX allows EPERM. EPERM can also concern a file, in which case opening it
    // as a directory fails below.
    if (::unlinkat(parent, name, 0) == 0)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    bool emptied = true;
    {
        Directory directory(openDirectoryAt(parent, name));
        if (!directory.isOpen())
            return false;
        // The names are collected before anything is deleted, so the stream is not read while its
        // directory changes. removeAt stands left of && so that the remaining children are still
        // tried after one fails.
        for (const auto& child : directory.names())
            emptied = removeAt(directory.fd(), child.c_str()) && emptied;
    }
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && emptied;
}

std::chrono::system_clock::time_point timeOf(const statx_timestamp& stamp) {
    // The nanoseconds count forward even before 1970: -1 s with 500000000 ns is half a second
    // before the epoch.
    const auto sinceEpoch =
        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

}  // namespace

std::unique_ptr<PosixFiles> PosixFiles::open(std::optional<std::filesystem::path> baseDirectory,
                                             std::string& error) {
    auto directory =
        PrivateDirectory::open(baseDirectory.value_or(PrivateDirectory::defaultPath()), error);
    if (!directory)
        return nullptr;
    return std::make_unique<PosixFiles>(std::move(*directory));
}

PosixFiles::PosixFiles(PrivateDirectory temporaryDirectory)
    : temporaryDirectory_(std::move(temporaryDirectory)) {}

std::filesystem::path PosixFiles::temporaryDirectory() const {
    return temporaryDirectory_.path();
}

bool PosixFiles::createDirectories(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    // For "/a/b" partial becomes "/", which is skipped, then "/a" and "/a/b". EEXIST is accepted
    // whatever has the name, so the final stat decides whether the result is a directory; it
    // follows links, so a link to a directory counts.
    for (const auto& component : directory) {
        partial /= component;
        if (component.empty() || component == "/")
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<FileEntry> PosixFiles::list(const std::filesystem::path& directory) const {
    Directory opened(openDirectoryAt(AT_FDCWD, directory.c_str()));
    if (!opened.isOpen())
        return {};
    auto names = opened.names();
    std::sort(names.begin(), names.end());
    std::vector<FileEntry> entries;
    entries.reserve(names.size());
    for (const auto& name : names) {
        FileEntry entry{directory / name, std::nullopt};
        struct statx info {};
        // The name is looked up relative to the open directory. An entry that has vanished or has
        // no birth time is still listed, without a date.
        if (::statx(opened.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) == 0 &&
            (info.stx_mask & STATX_BTIME) != 0)
            entry.creationDate = timeOf(info.stx_btime);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool PosixFiles::remove(const std::filesystem::path& path) {
    // "dir/" names dir.
    const auto target = path.filename().empty() ? path.parent_path() : path;
    const auto name = target.filename();
    // The root ends up with an empty name here and is refused, as are "." and "..", which do not
    // name an entry of their parent.
    if (name.empty() || name == "." || name == "..")
        return false;
    const auto parentPath = target.has_parent_path() ? target.parent_path() : ".";
    // Links in the parent path are followed; only the last component is treated as itself.
    const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    const bool removed = removeAt(parent, name.c_str());
    ::close(parent);
    return removed;
}

bool PosixFiles::createNewFile(const std::filesystem::path& path) {
    // O_EXCL makes an existing name fail, even a dangling link, so true means this call created
    // the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string PosixFiles::newUuid() {
    uuid_t uuid;
    ::uuid_generate_random(uuid);
    // 36 characters and the terminating NUL.
    std::array<char, 37> text{};
    ::uuid_unparse_lower(uuid, text.data());
    return text.data();
}

}  // namespace tavrin::posix
