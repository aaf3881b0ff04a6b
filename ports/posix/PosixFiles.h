#pragma once

#include <filesystem>
#include <optional>

#include "platform/Files.h"

namespace tavrin {

// Files on a POSIX file system. Creation dates come from the file system's birth time where it
// keeps one (Linux statx). Symbolic links are handled as links: listed and removed as
// themselves, never followed in the last component of a path.
class PosixFiles final : public Files {
public:
    // With a directory, temporaryDirectory() gives it; otherwise the system's temporary
    // directory (TMPDIR honoured).
    explicit PosixFiles(std::optional<std::filesystem::path> temporaryDirectory = std::nullopt);

    std::filesystem::path temporaryDirectory() const override;
    bool createDirectories(const std::filesystem::path& directory) override;
    // Entries sorted by name; empty when the directory cannot be read or is a symbolic link.
    std::vector<FileEntry> list(const std::filesystem::path& directory) const override;
    bool remove(const std::filesystem::path& path) override;
    bool createNewFile(const std::filesystem::path& path) override;
    std::string newUuid() override;

private:
    std::optional<std::filesystem::path> temporaryDirectory_;
};

}  // namespace tavrin
