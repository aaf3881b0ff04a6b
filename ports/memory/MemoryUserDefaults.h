#pragma once

#include <map>
#include <string>
#include <variant>

#include "src/platform/UserDefaults.h"

namespace tavrin::memory {

// User defaults held in memory, typed like the real store.
class MemoryUserDefaults final : public UserDefaults {
public:
    std::optional<std::string> data(const std::string& key) const override;
    std::optional<std::string> string(const std::string& key) const override;
    std::optional<bool> boolean(const std::string& key) const override;

    void setData(const std::string& key, std::string bytes) override;
    void setString(const std::string& key, std::string value) override;
    void setBoolean(const std::string& key, bool value) override;
    void remove(const std::string& key) override;

    // How many writes and removals have happened; lets a test see that nothing was written.
    std::size_t writes() const { return writes_; }

private:
    struct Data {
        std::string bytes;
    };
    using Value = std::variant<Data, std::string, bool>;

    template <typename T>
    std::optional<T> read(const std::string& key) const {
        auto found = values_.find(key);
        if (found == values_.end())
            return std::nullopt;
        if (const T* value = std::get_if<T>(&found->second))
            return *value;
        return std::nullopt;
    }

    std::map<std::string, Value> values_;
    std::size_t writes_ = 0;
};

}  // namespace tavrin::memory
