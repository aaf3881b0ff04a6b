/*
 * Serves values and files from a directory that acts as a bundle. The constructor parses Info.json
 * once into a map of strings, and infoString answers from that map without touching the disk
 * again. resource checks its two name parts, joins them with a dot and reads the file anew on each
 * call. Absence and failure look the same to a caller: both come back as an empty optional.
 */
#include "ports/posix/DirectoryBundle.h"

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tavrin::posix {
namespace {

// An empty file gives an empty string, which differs from the nullopt of a missing or unreadable
// one.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    std::array<char, 64 * 1024> buffer;
    // The last, short read sets the fail state but still leaves bytes in the buffer, so gcount
    // decides whether they are kept. A 100000-byte file arrives as 65536 and then 34464 bytes.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// A single path component that stays inside the directory it is joined to.
bool isPlainComponent(std::string_view part) {
    return part != "." && part != ".." && part.find('/') == std::string_view::npos &&
           part.find('\0') == std::string_view::npos;
}

}  // namespace

DirectoryBundle::DirectoryBundle(std::filesystem::path root) : root_(std::move(root)) {
    try {
        auto text = readFile(root_ / "Info.json");
        if (!text)
            return;
        // With exceptions off, malformed text yields a discarded value, which the is_object test
        // below turns away.
        const auto info = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!info.is_object())
            return;
        for (const auto& [key, value] : info.items()) {
            if (value.is_string())
                info_[key] = value.get<std::string>();
        }
    } catch (...) {
        // An Info.json that cannot be taken in gives no values.
        info_.clear();
    }
}

std::optional<std::string> DirectoryBundle::infoString(const std::string& key) const {
    auto found = info_.find(key);
    if (found == info_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> DirectoryBundle::resource(const std::string& name,
                                                     const std::string& extension) const {
    if (!isPlainComponent(name) || !isPlainComponent(extension))
        return std::nullopt;
    try {
        return readFile(root_ / (name + "." + extension));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tavrin::posix
