#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/base/MainLoop.h"
#include "src/platform/Files.h"

namespace tavrin::sim {

// An in-memory file system for tests. New entries are dated with the loop's wall-clock time;
// tests can plant entries with any creation date or none, and symbolic links, which are never
// followed: createNewFile refuses them and remove takes the link alone. Failure switches make
// operations fail without changing anything.
class SimFiles final : public Files {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    enum class Kind { file, directory, symlink };

    struct Failures {
        bool createDirectories = false;
        bool list = false;
        bool remove = false;
        bool createNewFile = false;
    };

    // The temporary directory exists from the start.
    explicit SimFiles(MainLoop& loop, std::filesystem::path temporaryDirectory = "/sim/tmp");

    std::filesystem::path temporaryDirectory() const override { return temporaryDirectory_; }
    bool createDirectories(const std::filesystem::path& directory) override;
    // Entries sorted by name.
    std::vector<FileEntry> list(const std::filesystem::path& directory) const override;
    bool remove(const std::filesystem::path& path) override;
    bool createNewFile(const std::filesystem::path& path) override;
    // Queued UUIDs first, then "00000000-0000-4000-8000-000000000001", "...002" and so on.
    std::string newUuid() override;

    // Plants entries, creating missing parent directories (dated now). A planted entry replaces
    // whatever had its path.
    void addFile(const std::filesystem::path& path) { addFile(path, loop_.systemNow()); }
    void addFile(const std::filesystem::path& path, std::optional<TimePoint> creationDate);
    void addDirectory(const std::filesystem::path& path, std::optional<TimePoint> creationDate);
    void addSymlink(const std::filesystem::path& path, std::filesystem::path target,
                    std::optional<TimePoint> creationDate);

    void queueUuid(std::string uuid) { uuids_.push_back(std::move(uuid)); }

    std::optional<Kind> kind(const std::filesystem::path& path) const;
    bool exists(const std::filesystem::path& path) const { return kind(path).has_value(); }
    // Every entry's path, sorted.
    std::vector<std::filesystem::path> paths() const;
    // Every path createNewFile was asked for, in order, whether it succeeded or not.
    const std::vector<std::filesystem::path>& createNewFileAttempts() const { return attempts_; }

    Failures failures;

private:
    struct Entry {
        Kind kind = Kind::file;
        std::optional<TimePoint> creationDate;
        std::filesystem::path target;  // symbolic links only
    };

    void plant(const std::filesystem::path& path, Entry entry);
    bool isDirectory(const std::filesystem::path& path) const;

    MainLoop& loop_;
    std::filesystem::path temporaryDirectory_;
    std::map<std::filesystem::path, Entry> entries_;
    std::deque<std::string> uuids_;
    std::uint64_t nextUuid_ = 1;
    std::vector<std::filesystem::path> attempts_;
};

}  // namespace tavrin::sim
