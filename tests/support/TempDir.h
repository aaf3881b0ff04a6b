#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::test {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

    // Writes bytes to a file under the directory, creating parent directories; returns its path.
    std::filesystem::path write(const std::filesystem::path& relative,
                                std::string_view bytes) const;
    // The bytes of a file under the directory; absent when it cannot be read.
    std::optional<std::string> read(const std::filesystem::path& relative) const;

private:
    std::filesystem::path path_;
};

}  // namespace tavrin::test
