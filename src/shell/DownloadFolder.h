#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/MainLoop.h"
#include "src/platform/Files.h"

namespace tavrin {

// Where downloads are written: a folder in the temporary directory whose entries older than a
// day are cleared out whenever a new download starts.
class DownloadFolder {
public:
    static constexpr const char* folderName = "TavrinDownloads";
    static constexpr std::chrono::seconds maximumAge{86400};
    // In user-perceived characters, before the UUID prefix.
    static constexpr std::size_t maximumNameLength = 150;
    // Engines write a download under a temporary name first: the final name and ".wkdownload".
    static constexpr std::size_t temporarySuffixBytes = 11;
    // File systems allow 255 bytes in a name; the UUID and hyphen take 37 of them, and the
    // temporary name needs room for its suffix.
    static constexpr std::size_t maximumNameBytes = 255 - 37 - temporarySuffixBytes;
    // A name's extension that a cut keeps: a dot and at most this many letters or digits.
    static constexpr std::size_t maximumExtensionLength = 15;
    static constexpr const char* fallbackName = "download";
    // How many fresh UUIDs are tried before giving up on a destination.
    static constexpr int attempts = 3;

    DownloadFolder(Files& files, MainLoop& loop) : files_(files), loop_(loop) {}

    std::filesystem::path folder() const;

    // Clears out old entries, then creates a new empty file named "<uuid>-<name>" for the
    // download and returns its path; absent when no file could be created. The name is the last
    // component of the suggested name (cut at "/" and NUL, trailing "/" ignored; "." and ".."
    // leave it empty), cut on a character boundary to maximumNameLength characters and
    // maximumNameBytes bytes, keeping its extension, and fallbackName when empty.
    std::optional<std::filesystem::path> prepareDestination(const std::string& suggestedFilename);

    // The name part of a destination, as described above.
    static std::string safeName(std::string_view suggestedFilename);
    // The name a destination was made from: its file name without the "<uuid>-" prefix, or the
    // file name as it is when it has no such prefix. What the user sees when keeping the file.
    static std::string plainName(const std::filesystem::path& destination);

private:
    static std::string fitted(std::string_view name);
    void removeOldEntries(const std::filesystem::path& directory);

    Files& files_;
    MainLoop& loop_;
};

}  // namespace tavrin
