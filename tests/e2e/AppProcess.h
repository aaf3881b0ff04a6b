#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace tavrin::test {

// tavrin-shell running in the background as a script drives it: JSON commands written to its
// standard input, the JSON lines it prints collected as they come, standard error kept in a file.
// Ended on destruction (quit, then a kill) with the web processes it started.
class AppProcess {
public:
    struct Options {
        // When set, the process and everything it starts see this file in place of the system's
        // CA bundle, in a private mount namespace: every test host is trusted as a user's
        // machine trusts real sites. Needs root.
        std::optional<std::filesystem::path> systemCaBundle;
    };

    AppProcess(const std::string& program, const std::vector<std::string>& arguments,
               Options options);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    using Predicate = std::function<bool(const nlohmann::json&)>;

    void send(const nlohmann::json& command);
    // The first printed line at index from or later that satisfies predicate, waiting up to limit
    // (or until the output ends).
    std::optional<nlohmann::json> waitFor(const Predicate& predicate,
                                          std::chrono::milliseconds limit, std::size_t from = 0);
    // How many lines were printed so far (a starting point for waitFor).
    std::size_t printed() const;
    std::vector<nlohmann::json> lines() const;
    std::string err() const;
    // Waits for the process to end: its exit status (-1 when a signal ended it), absent after
    // limit.
    std::optional<int> waitExit(std::chrono::milliseconds limit);

    // Whether private mount namespaces with a replaced CA bundle can be made here.
    static bool systemTrustAvailable(const std::filesystem::path& bundle);

private:
    void readOutput(int fd);

    TempDir directory_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> lines_;
    bool ended_ = false;
};

}  // namespace tavrin::test
