#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace tavrin::tool {

// A folder tree being put together for a package, in a fresh temporary folder that is removed
// with everything in it when the object goes.
class Staging {
public:
    Staging();
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes bytes to root/relative, making the folders on the way.
    void write(const std::filesystem::path& relative, const std::string& bytes) const;
    // Copies a regular file to root/relative.
    void copy(const std::filesystem::path& from, const std::filesystem::path& relative) const;

    // Gives everything under folder the same modes (0755 folders, 0644 files, 0755 for
    // executables) and the same modification time, so that what is packed depends on nothing but
    // the content.
    static void settle(const std::filesystem::path& folder, std::time_t time);

private:
    std::filesystem::path root_;
};

std::string readFileBytes(const std::filesystem::path& file);

}  // namespace tavrin::tool
