#pragma once

#include <string>
#include <vector>

namespace tavrin::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell), feeding input on its standard input, and waits for it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = "");

}  // namespace tavrin::test
