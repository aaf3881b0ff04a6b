/*
 * Runs a program to its end for a test and hands back its exit code and output. The input is
 * written to a fresh directory before the spawn, the child opens the files there as descriptors 0,
 * 1 and 2, and the outputs are read back after the wait.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tavrin::test {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input) {
    // Standard streams go through files: no pipe can fill up and stall either side.
    char directory[] = "/tmp/tavrin-process-XXXXXX";
    ProcessResult result;
    if (!mkdtemp(directory))
        return result;
    const std::string in = std::string(directory) + "/in", out = std::string(directory) + "/out",
                      err = std::string(directory) + "/err";
    // The temporary stream closes at the end of this statement, so the input is flushed before the
    // child opens it.
    std::ofstream(in, std::ios::binary) << input;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        pid_t waited = 0;
        do {
            waited = waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        // A child killed by a signal keeps exitCode at -1, but what it wrote is still collected.
        if (waited == pid && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        result.out = slurp(out);
        result.err = slurp(err);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    // rmdir takes only an empty directory, so the three files go first.
    rmdir(directory);
    return result;
}

void ignoreBrokenPipes() {
    // The setting holds for the whole process, and programs spawned later inherit it.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tavrin::test
