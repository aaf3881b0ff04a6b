/*
 * Creates a uniquely named directory, reads and writes files below it, and deletes the tree on
 * destruction. Trouble with creating or writing is reported as a test failure and not thrown,
 * while an unreadable file gives an empty optional for the caller to judge. An empty stored path
 * means that no directory was made.
 */
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace tavrin::test {

TempDir::TempDir() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / "tavrin-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string and
    // afterwards holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary directory under " << base << ": "
                      << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty())
        return;
    // The overload with an error code is used because an exception must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative,
                                     std::string_view bytes) const {
    const auto file = path_ / relative;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk, for example, is noticed by the check below.
    out.close();
    if (error || !out)
        ADD_FAILURE() << "cannot write " << file;
    return file;
}

std::optional<std::string> TempDir::read(const std::filesystem::path& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    std::array<char, 64 * 1024> buffer;
    // The final read comes up short and fails but still delivers bytes, hence the gcount() test. A
    // 70000-byte file gives 65536, then 4464, then 0, which ends the loop.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end also sets the fail bit, so only bad() marks a real read error.
    if (in.bad())
        return std::nullopt;
    return bytes;
}

}  // namespace tavrin::test
