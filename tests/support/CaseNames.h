#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavrin::test {

// A test-name part made from any text: ASCII letters and digits stay, every run of anything else
// becomes one "_", and the result is cut to maxLength characters.
inline std::string nameOf(std::string_view text, std::size_t maxLength = 48) {
    std::string name;
    bool gap = false;
    for (char c : text) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!kept) {
            gap = !name.empty();
            continue;
        }
        if (gap)
            name += '_';
        gap = false;
        name += c;
        if (name.size() >= maxLength)
            break;
    }
    return name;
}

// Names each case of a parameterised suite by its position and its printed value (give the case
// type a PrintTo), e.g. "3_https_example_com_8443": unique, the same on every run, and telling
// at a glance which case failed.
struct CaseName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T>& info) const {
        const auto described = nameOf(testing::PrintToString(info.param));
        return std::to_string(info.index) + (described.empty() ? "" : "_" + described);
    }
};

}  // namespace tavrin::test
