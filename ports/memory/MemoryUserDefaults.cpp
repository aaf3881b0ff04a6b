/*
 * Keeps one typed value for each key: a write replaces an earlier value of another type, and
 * reading as a different type gives nullopt.
 */
#include "ports/memory/MemoryUserDefaults.h"

namespace tavrin::memory {

std::optional<std::string> MemoryUserDefaults::data(const std::string& key) const {
    if (auto value = read<Data>(key))
        return value->bytes;
    return std::nullopt;
}

std::optional<std::string> MemoryUserDefaults::string(const std::string& key) const {
    return read<std::string>(key);
}

std::optional<bool> MemoryUserDefaults::boolean(const std::string& key) const {
    return read<bool>(key);
}

void MemoryUserDefaults::setData(const std::string& key, std::string bytes) {
    // The Data wrapper keeps bytes apart from text, as both are std::string.
    values_[key] = Data{std::move(bytes)};
    ++writes_;
}

void MemoryUserDefaults::setString(const std::string& key, std::string value) {
    values_[key] = std::move(value);
    ++writes_;
}

void MemoryUserDefaults::setBoolean(const std::string& key, bool value) {
    values_[key] = value;
    ++writes_;
}

void MemoryUserDefaults::remove(const std::string& key) {
    values_.erase(key);
    // Counted even when the key was absent.
    ++writes_;
}

}  // namespace tavrin::memory
