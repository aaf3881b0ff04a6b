#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

struct FileEntry {
    std::filesystem::path path;
    // Absent when the file system cannot tell.
    std::optional<std::chrono::system_clock::time_point> creationDate;
};

// The few file operations the shell needs. Failures are reported as false or empty, never thrown.
class Files {
public:
    virtual ~Files() = default;

    virtual std::filesystem::path temporaryDirectory() const = 0;
    virtual bool createDirectories(const std::filesystem::path& directory) = 0;
    virtual std::vector<FileEntry> list(const std::filesystem::path& directory) const = 0;
    // Removes a file, or a directory with everything in it; never follows a symbolic link.
    virtual bool remove(const std::filesystem::path& path) = 0;
    // Creates an empty file that did not exist: refuses an existing name and never follows a
    // symbolic link in its place.
    virtual bool createNewFile(const std::filesystem::path& path) = 0;
    // A new random UUID in its canonical 36-character text form.
    virtual std::string newUuid() = 0;
};

}  // namespace tavrin
