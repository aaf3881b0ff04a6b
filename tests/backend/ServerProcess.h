#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace tavrin::test {

// A long-running program (the backend's serve command) started in the background with its
// standard output and error in files; stopped with SIGTERM at the latest on destruction.
class ServerProcess {
public:
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The first output line that starts with prefix, waiting for it up to limit (or until the
    // process ends).
    std::optional<std::string> waitForLine(const std::string& prefix,
                                           std::chrono::milliseconds limit);
    // Sends SIGTERM and waits: the exit status, -1 when it did not exit normally.
    int stop();
    // Ends it at once with SIGKILL, as a crash would, and waits for it.
    void kill();

    std::string out() const;
    std::string err() const;

private:
    TempDir directory_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace tavrin::test
