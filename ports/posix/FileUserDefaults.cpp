/*
 * Loads typed settings from a JSON file into a map, answers reads from that map, and writes the
 * map back out on changes. The setters build a tagged value and pass it to set(), which, like
 * remove(), updates values_ first and then calls save(). That serializes the entire map and hands
 * the text to replaceAtomically(). The result lands in lastWriteSucceeded_, which decides whether
 * a later call that changes nothing may skip the disk.
 */
#include "ports/posix/FileUserDefaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "src/base/Base64.h"

namespace tavrin::posix {
namespace {

using Json = nlohmann::json;

// write() may take fewer bytes than offered, so the view shrinks by what was accepted until it is
// empty: if 10 bytes are offered and 4 taken, the next round offers the remaining 6.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Replaces file with bytes so that a reader, or the file after a crash, has either the old
// content or the new, never a mix.
bool replaceAtomically(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path directory = file.parent_path();
    // A bare file name such as "prefs.json" has an empty parent path, which could be neither
    // created nor opened.
    if (directory.empty())
        directory = ".";
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return false;

    // The temporary file sits in the target's own directory because rename() cannot cross file
    // systems. mkostemp() overwrites the X's in this string, so afterwards it holds the real name
    // that rename and unlink need.
    std::string temporary = (directory / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The content must be flushed before the rename; otherwise a crash could leave the new name on
    // incomplete data.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close() stands first in the condition so that the descriptor is released even when writing
    // failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself is only durable once the directory is flushed.
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    return true;
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    try {
        load();
    } catch (...) {
        // A file that cannot be taken in is as good as none.
        values_.clear();
    }
}

void FileUserDefaults::load() {
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return;
    std::string text;
    std::array<char, 64 * 1024> buffer;
    // The last, short read sets the stream's fail state but still delivers bytes, hence the
    // gcount() test. A file of 100 KiB arrives as 65536 and then 36864 bytes.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return;
    // With exceptions off, corrupt text yields a discarded value, which is not an object and so
    // ends the load here.
    const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return;
    const auto values = document.find("values");
    if (values == document.end() || !values->is_object())
        return;
    for (const auto& [key, entry] : values->items()) {
        // Entries skipped in this loop never enter values_, so the next save() leaves them out of
        // the file.
        if (!entry.is_object() || entry.size() != 1)
            continue;
        const auto only = entry.begin();
        const std::string& kind = only.key();
        const Json& stored = only.value();
        if (kind == "string" && stored.is_string()) {
            values_[key] = Value{Kind::string, stored.get<std::string>()};
        } else if (kind == "data" && stored.is_string()) {
            if (auto bytes = decodeBase64(stored.get_ref<const std::string&>())) {
                values_[key] = Value{Kind::data, std::move(*bytes)};
            }
        } else if (kind == "bool" && stored.is_boolean()) {
            values_[key] = Value{Kind::boolean, {}, stored.get<bool>()};
        }
    }
}

bool FileUserDefaults::save() const {
    try {
        Json values = Json::object();
        for (const auto& [key, value] : values_) {
            switch (value.kind) {
                case Kind::string:
                    values[key] = Json{{"string", value.text}};
                    break;
                case Kind::data:
                    values[key] = Json{{"data", encodeBase64(value.text)}};
                    break;
                case Kind::boolean:
                    values[key] = Json{{"bool", value.flag}};
                    break;
            }
        }
        Json document = Json::object();
        document["values"] = std::move(values);
        std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
        text += '\n';
        return replaceAtomically(file_, text);
    } catch (...) {
        return false;
    }
}

std::optional<FileUserDefaults::Value> FileUserDefaults::find(const std::string& key,
                                                              Kind kind) const {
    auto found = values_.find(key);
    // A key stored under another kind counts as absent: a string is not readable through data() or
    // boolean().
    if (found == values_.end() || found->second.kind != kind)
        return std::nullopt;
    return found->second;
}

std::optional<std::string> FileUserDefaults::data(const std::string& key) const {
    // find() returns a copy, so moving the text out leaves the stored value intact.
    if (auto value = find(key, Kind::data))
        return std::move(value->text);
    return std::nullopt;
}

std::optional<std::string> FileUserDefaults::string(const std::string& key) const {
    if (auto value = find(key, Kind::string))
        return std::move(value->text);
    return std::nullopt;
}

std::optional<bool> FileUserDefaults::boolean(const std::string& key) const {
    if (auto value = find(key, Kind::boolean))
        return value->flag;
    return std::nullopt;
}

void FileUserDefaults::set(const std::string& key, Value value) {
    auto found = values_.find(key);
    // Equality covers the kind too, so setting the string "a" over the data "a" still writes.
    if (found != values_.end() && found->second == value && lastWriteSucceeded_)
        return;
    values_[key] = std::move(value);
    lastWriteSucceeded_ = save();
}

void FileUserDefaults::setData(const std::string& key, std::string bytes) {
    set(key, Value{Kind::data, std::move(bytes)});
}

void FileUserDefaults::setString(const std::string& key, std::string value) {
    set(key, Value{Kind::string, std::move(value)});
}

void FileUserDefaults::setBoolean(const std::string& key, bool value) {
    set(key, Value{Kind::boolean, {}, value});
}

void FileUserDefaults::remove(const std::string& key) {
    // erase() runs before the flag is looked at, so the key is gone from memory whichever way the
    // test goes.
    if (values_.erase(key) == 0 && lastWriteSucceeded_)
        return;
    lastWriteSucceeded_ = save();
}

}  // namespace tavrin::posix
