#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ports/posix/PrivateDirectory.h"
#include "src/platform/Files.h"

namespace tavrin::posix {

// Files on a POSIX file system. Creation dates come from the file system's birth time where it
// keeps one (Linux statx). Symbolic links are handled as links: listed and removed as
// themselves, never followed in the last component of a path. The temporary directory (where
// downloads go) is a private directory of this user, never a shared one.
class PosixFiles final : public Files {
public:
    // The app's own base directory (or, when none is given, PrivateDirectory::defaultPath()),
    // made private and checked; absent with the reason in error when it is not safe to use.
    static std::unique_ptr<PosixFiles> open(std::optional<std::filesystem::path> baseDirectory,
                                            std::string& error);

    // temporaryDirectory() gives the directory.
    explicit PosixFiles(PrivateDirectory temporaryDirectory);

    std::filesystem::path temporaryDirectory() const override;
    // New directories are made with mode 0700.
    bool createDirectories(const std::filesystem::path& directory) override;
    // Entries sorted by name; empty when the directory cannot be read or is a symbolic link.
    std::vector<FileEntry> list(const std::filesystem::path& directory) const override;
    bool remove(const std::filesystem::path& path) override;
    bool createNewFile(const std::filesystem::path& path) override;
    std::string newUuid() override;

private:
    PrivateDirectory temporaryDirectory_;
};

}  // namespace tavrin::posix
