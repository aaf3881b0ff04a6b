/*
 * Starts a program with posix_spawn, sends its output to two files in a temporary directory and
 * follows it until it ends. waitForLine() polls the output file, while stop() and kill() signal
 * the process and collect it. Whichever method collects the child also sets pid_ to -1, so that no
 * later call signals or waits for a process id the system may have given to another process.
 */
#include "tests/backend/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavrin::test {

ServerProcess::ServerProcess(const std::string& program,
                             const std::vector<std::string>& arguments) {
    const auto out = (directory_ / "out").string();
    const auto err = (directory_ / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn takes pointers to non-const characters but leaves the strings alone, hence the
    // casts. The list has to end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ServerProcess::~ServerProcess() {
    stop();
}

std::optional<std::string> ServerProcess::waitForLine(const std::string& prefix,
                                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The file is read from its start on each pass, so a line written before the call is found
        // too.
        std::istringstream lines(out());
        std::string line;
        std::string last;
        while (std::getline(lines, line)) {
            if (line.starts_with(prefix))
                return line;
        }
        if (pid_ < 0 || std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        int status = 0;
        // WNOHANG makes this return 0 while the process still runs, and the loop goes on to sleep.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            continue;  // read what it wrote before it ended
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ServerProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        pid_t waited = 0;
        // A signal handled by the test process can interrupt the wait; giving up then would leave
        // the child uncollected.
        do {
            waited = waitpid(pid_, &status, 0);
        } while (waited < 0 && errno == EINTR);
        status_ = waited == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    // After an earlier stop, or when waitForLine() saw the process end, this is the stored status.
    return status_;
}

void ServerProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = -1;
        pid_ = -1;
    }
}

std::string ServerProcess::out() const {
    return directory_.read("out").value_or("");
}

std::string ServerProcess::err() const {
    return directory_.read("err").value_or("");
}

}  // namespace tavrin::test
