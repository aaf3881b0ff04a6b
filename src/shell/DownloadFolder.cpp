#include "src/shell/DownloadFolder.h"

#include <algorithm>
#include <cctype>

#include "src/base/Text.h"

namespace tavrin {

std::filesystem::path DownloadFolder::folder() const {
    return files_.temporaryDirectory() / folderName;
}

std::string DownloadFolder::safeName(std::string_view suggestedFilename) {
    // The page or server chose the name: keep no path, so that it can only name a file in the
    // folder. NUL ends a name at the system level, so it separates like "/".
    // Trailing slashes end no component ("a/b/" names b).
    const auto end = suggestedFilename.find_last_not_of('/');
    const auto trimmed =
        end == std::string_view::npos ? std::string_view() : suggestedFilename.substr(0, end + 1);
    const auto cut = trimmed.find_last_of(std::string_view("/\0", 2));
    auto name = cut == std::string_view::npos ? trimmed : trimmed.substr(cut + 1);
    if (name == "." || name == "..")
        name = {};
    auto result = fitted(name);
    return result.empty() ? fallbackName : result;
}

std::string DownloadFolder::fitted(std::string_view name) {
    if (name.size() <= maximumNameBytes && graphemeCount(name) <= maximumNameLength)
        return std::string(name);
    // The extension says what the file is and which application opens it: a cut keeps it.
    const auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot - 1 >= 1 &&
        name.size() - dot - 1 <= maximumExtensionLength &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
        const auto extension = name.substr(dot);
        auto stem = prefixGraphemes(name.substr(0, dot), maximumNameLength - extension.size(),
                                    maximumNameBytes - extension.size());
        if (!stem.empty())
            return stem + std::string(extension);
    }
    return prefixGraphemes(name, maximumNameLength, maximumNameBytes);
}

std::string DownloadFolder::plainName(const std::filesystem::path& destination) {
    const auto name = destination.filename().string();
    // The canonical text of a UUID: 8-4-4-4-12 hexadecimal digits.
    static constexpr std::size_t uuidLength = 36;
    if (name.size() <= uuidLength + 1 || name[uuidLength] != '-')
        return name;
    for (std::size_t i = 0; i < uuidLength; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = name[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphen ? c != '-' : !hex)
            return name;
    }
    return name.substr(uuidLength + 1);
}

std::optional<std::filesystem::path> DownloadFolder::prepareDestination(
    const std::string& suggestedFilename) {
    const auto directory = folder();
    // Failures here are left to the file creation below to notice.
    files_.createDirectories(directory);
    removeOldEntries(directory);

    const auto name = safeName(suggestedFilename);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto destination = directory / (files_.newUuid() + "-" + name);
        if (files_.createNewFile(destination))
            return destination;
    }
    return std::nullopt;
}

void DownloadFolder::removeOldEntries(const std::filesystem::path& directory) {
    const auto oldest = loop_.systemNow() - maximumAge;
    for (const auto& entry : files_.list(directory)) {
        // Without a date an entry cannot be shown to be recent.
        if (!entry.creationDate || *entry.creationDate < oldest)
            files_.remove(entry.path);
    }
}

}  // namespace tavrin
