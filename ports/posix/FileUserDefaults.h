#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "src/platform/UserDefaults.h"

namespace tavrin::posix {

// User defaults kept in one JSON file:
//
//     {"values": {"name": {"string": "text"}, "token": {"data": "<base64>"}, "on": {"bool": true}}}
//
// The file is read once, at construction; a missing, unreadable or corrupt file reads as empty,
// and entries of the wrong shape are skipped one by one. Every change rewrites the whole file
// atomically (a temporary file beside it, flushed to disk, renamed over it), creating missing
// parent directories. A call that changes nothing (a value set again as it is, a key removed that
// is not there) writes nothing: each write flushes the disk twice, and the app makes such calls on
// every launch. A failed write leaves the value changed in memory; lastWriteSucceeded() tells, and
// the next call, even one that changes nothing, writes again. Strings are text: bytes that are not
// UTF-8 are written as U+FFFD, so use data for arbitrary bytes. Main thread only.
class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(std::filesystem::path file);

    std::optional<std::string> data(const std::string& key) const override;
    std::optional<std::string> string(const std::string& key) const override;
    std::optional<bool> boolean(const std::string& key) const override;

    void setData(const std::string& key, std::string bytes) override;
    void setString(const std::string& key, std::string value) override;
    void setBoolean(const std::string& key, bool value) override;
    void remove(const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }
    // Whether the last write reached the disk; true before any write.
    bool lastWriteSucceeded() const { return lastWriteSucceeded_; }

private:
    enum class Kind { data, string, boolean };
    struct Value {
        Kind kind;
        std::string text;  // the bytes of data, the text of a string
        bool flag = false;

        bool operator==(const Value&) const = default;
    };

    std::optional<Value> find(const std::string& key, Kind kind) const;
    void set(const std::string& key, Value value);
    void load();
    bool save() const;

    std::filesystem::path file_;
    std::map<std::string, Value> values_;
    bool lastWriteSucceeded_ = true;
};

}  // namespace tavrin::posix
