#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::posix {

// A directory only this user can enter. It is made with mode 0700 when missing and accepted only
// when it is a directory itself (never a symbolic link), owned by the effective user and closed
// to group and others, so that another local user can neither read, swap nor block what is
// written there.
class PrivateDirectory {
public:
    // The directory at path, made when missing (missing parents with the usual modes). Absent,
    // with the reason in error, when it cannot be made or is not private.
    static std::optional<PrivateDirectory> open(const std::filesystem::path& path,
                                                std::string& error);
    // This user's default place: $XDG_CACHE_HOME/tavrin, else $HOME/.cache/tavrin, else
    // tavrin-<uid> in the system's temporary directory.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateDirectory(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace tavrin::posix
