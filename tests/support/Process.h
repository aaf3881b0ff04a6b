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

// A write to a peer that has gone (a program that ended, a client that dropped its connection
// while the test's server answered over TLS) fails with EPIPE instead of killing the test binary
// with SIGPIPE, which would end it with no word of which case failed or what the program said.
void ignoreBrokenPipes();

}  // namespace tavrin::test
