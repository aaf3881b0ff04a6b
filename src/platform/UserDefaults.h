#pragma once

#include <optional>
#include <string>

namespace tavrin {

// The app's small persistent key-value store. Values are typed: reading a key with another
// type than it was written with gives nothing.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<std::string> data(const std::string& key) const = 0;
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    virtual std::optional<bool> boolean(const std::string& key) const = 0;

    virtual void setData(const std::string& key, std::string bytes) = 0;
    virtual void setString(const std::string& key, std::string value) = 0;
    virtual void setBoolean(const std::string& key, bool value) = 0;
    virtual void remove(const std::string& key) = 0;
};

}  // namespace tavrin
