#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace tavrin::test {

// Runs tavrin-backend with arguments and input on its standard input.
inline ProcessResult backend(const std::vector<std::string>& arguments,
                             const std::string& input = "") {
    return runProcess(TAVRIN_BACKEND_PATH, arguments, input);
}

// A failed command: exit 1, one line on standard error starting with "error: " and holding the
// expected text.
inline void expectFailure(const ProcessResult& result, const std::string& expected) {
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
}

// Standard output split into lines.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace tavrin::test
