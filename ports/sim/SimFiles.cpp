/*
 * Keeps a whole file tree in one sorted map from normalised path to entry, so a directory's
 * contents are found by comparing paths. The operations the app calls check their failure switch
 * and preconditions before they change the map. The test's add functions go through plant(), which
 * forces an entry in, making parents and replacing whatever blocks it. The root counts as a
 * directory without needing an entry.
 */
#include "ports/sim/SimFiles.h"

#include <algorithm>
#include <cstdio>

namespace tavrin::sim {
namespace {

// One spelling per path: "/a/./b/" and "/a/b" are the same entry.
std::filesystem::path normal(const std::filesystem::path& path) {
    auto result = path.lexically_normal();
    // lexically_normal() keeps a trailing slash as an empty last name, which parent_path() drops.
    // The root has an empty name too, but no relative part, so it stays as it is.
    if (result.filename().empty() && result.has_relative_path())
        result = result.parent_path();
    return result;
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& directory) {
    // Compares whole components, so "/a/bc" is not inside "/a/b". A path is not inside itself
    // either, because both ranges then end together.
    auto [inDirectory, inPath] =
        std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
    return inDirectory == directory.end() && inPath != path.end();
}

}  // namespace

SimFiles::SimFiles(MainLoop& loop, std::filesystem::path temporaryDirectory)
    : loop_(loop), temporaryDirectory_(normal(temporaryDirectory)) {
    // Goes through plant(), so parents appear too: the default "/sim/tmp" also gives "/sim" an
    // entry.
    addDirectory(temporaryDirectory_, loop_.systemNow());
}

bool SimFiles::isDirectory(const std::filesystem::path& path) const {
    const auto normalised = normal(path);
    // An empty path equals its own empty root and passes here, which gives a bare name such as "a"
    // a valid parent.
    if (normalised == normalised.root_path())
        return true;
    auto found = entries_.find(normalised);
    return found != entries_.end() && found->second.kind == Kind::directory;
}

std::optional<SimFiles::Kind> SimFiles::kind(const std::filesystem::path& path) const {
    auto found = entries_.find(normal(path));
    if (found == entries_.end())
        return std::nullopt;
    return found->second.kind;
}

bool SimFiles::createDirectories(const std::filesystem::path& directory) {
    if (failures.createDirectories)
        return false;
    const auto target = normal(directory);
    // Check the whole way first, so that a failure changes nothing.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path prefix;
    for (const auto& part : target) {
        prefix /= part;
        // For "/a/b" the prefixes are "/", "/a" and "/a/b"; the root needs no entry.
        if (prefix == prefix.root_path())
            continue;
        // Anything but a directory on the way blocks the call, even a link that points at a
        // directory. Directories already there are not collected, so they keep their creation
        // date.
        auto found = entries_.find(prefix);
        if (found == entries_.end())
            missing.push_back(prefix);
        else if (found->second.kind != Kind::directory)
            return false;
    }
    for (const auto& path : missing)
        entries_[path] = Entry{Kind::directory, loop_.systemNow(), {}};
    return true;
}

std::vector<FileEntry> SimFiles::list(const std::filesystem::path& directory) const {
    if (failures.list || !isDirectory(directory))
        return {};
    const auto parent = normal(directory);
    std::vector<FileEntry> result;
    for (const auto& [path, entry] : entries_) {
        // Takes direct children only: for "/a" that is "/a/b" but not "/a/b/c". The root is its
        // own parent, so the second test keeps it out of its own listing.
        if (path.parent_path() == parent && path != parent)
            result.push_back(FileEntry{path, entry.creationDate});
    }
    return result;
}

bool SimFiles::remove(const std::filesystem::path& path) {
    if (failures.remove)
        return false;
    const auto target = normal(path);
    auto found = entries_.find(target);
    if (found == entries_.end())
        return false;
    // isInside() is strict, so this takes the contents and leaves the directory itself to the
    // erase below.
    if (found->second.kind == Kind::directory)
        std::erase_if(entries_,
                      [&target](const auto& item) { return isInside(item.first, target); });
    entries_.erase(target);
    return true;
}

bool SimFiles::createNewFile(const std::filesystem::path& path) {
    attempts_.push_back(path);
    if (failures.createNewFile)
        return false;
    const auto target = normal(path);
    // An empty name means the root or an empty path. A link occupies its name whatever its target,
    // and a missing parent is not created.
    if (target.filename().empty() || exists(target) || !isDirectory(target.parent_path()))
        return false;
    entries_[target] = Entry{Kind::file, loop_.systemNow(), {}};
    return true;
}

std::string SimFiles::newUuid() {
    if (!uuids_.empty()) {
        auto uuid = std::move(uuids_.front());
        uuids_.pop_front();
        return uuid;
    }
    // Room for 36 characters and the terminating null. The counter is printed in hexadecimal, so
    // the tenth generated value ends in "00000000000a"; queued values do not advance it.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(nextUuid_++));
    return text;
}

void SimFiles::plant(const std::filesystem::path& path, Entry entry) {
    const auto target = normal(path);
    std::filesystem::path prefix;
    for (const auto& part : target.parent_path()) {
        prefix /= part;
        if (prefix == prefix.root_path())
            continue;
        // try_emplace() leaves an existing entry alone, so parent directories keep their dates. A
        // file or link in the way is turned into a directory.
        auto [found, added] =
            entries_.try_emplace(prefix, Entry{Kind::directory, loop_.systemNow(), {}});
        if (!added && found->second.kind != Kind::directory)
            found->second = Entry{Kind::directory, loop_.systemNow(), {}};
    }
    // Clears what lay below the old entry, so nothing is left under a file or link. Planting a
    // directory again therefore empties it.
    std::erase_if(entries_, [&target](const auto& item) { return isInside(item.first, target); });
    entries_[target] = std::move(entry);
}

void SimFiles::addFile(const std::filesystem::path& path, std::optional<TimePoint> creationDate) {
    plant(path, Entry{Kind::file, creationDate, {}});
}

void SimFiles::addDirectory(const std::filesystem::path& path,
                            std::optional<TimePoint> creationDate) {
    plant(path, Entry{Kind::directory, creationDate, {}});
}

void SimFiles::addSymlink(const std::filesystem::path& path, std::filesystem::path target,
                          std::optional<TimePoint> creationDate) {
    plant(path, Entry{Kind::symlink, creationDate, std::move(target)});
}

std::vector<std::filesystem::path> SimFiles::paths() const {
    std::vector<std::filesystem::path> result;
    for (const auto& [path, entry] : entries_)
        result.push_back(path);
    return result;
}

}  // namespace tavrin::sim
