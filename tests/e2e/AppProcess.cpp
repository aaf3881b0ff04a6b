/*
 * Runs a program as a child process with pipes on its standard input and output and a file for
 * standard error. The constructor forks and starts a thread that runs readOutput, which parses the
 * output line by line into lines_ and wakes waitFor; mutex_ guards lines_ and ended_ between the
 * two threads. Commands go the other way through send. The exit status is reaped once and kept in
 * status_, which the destructor checks before it asks the child to quit.
 */
#include "tests/e2e/AppProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/Process.h"

namespace tavrin::test {
namespace {

constexpr const char* systemBundlePath = "/etc/ssl/certs/ca-certificates.crt";

// In a forked child, before exec: only system calls from here on.
bool enterPrivateTrust(const char* bundle) {
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    // A new mount namespace can still share propagation with the one it was copied from; without
    // this step the bind mount below could show up outside the child.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount(bundle, systemBundlePath, nullptr, MS_BIND, nullptr) == 0;
}

// A pipe may take only part of the text: if 4 of 10 bytes go, the next write starts at offset 4
// with 6 left. On failure the rest is dropped silently.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const auto written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

AppProcess::AppProcess(const std::string& program, const std::vector<std::string>& arguments,
                       Options options) {
    // The app may end before a command written to it (the quit at the end among them).
    ignoreBrokenPipes();
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    const auto errPath = (directory_ / "err").string();
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Built before the fork, as the child must not allocate. The pointers borrow from program and
    // arguments, which outlive the execv call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string bundle = options.systemCaBundle ? options.systemCaBundle->string() : "";

    pid_ = fork();
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the copies, so descriptors 0, 1 and 2 survive execv while
        // the original pipe ends close.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err, 2);
        if (!bundle.empty() && !enterPrivateTrust(bundle.c_str())) {
            static const char message[] = "error: cannot make the private trust namespace\n";
            [[maybe_unused]] auto ignored = ::write(2, message, sizeof message - 1);
            _exit(126);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, the reader would never see the end of the output.
    close(out[1]);
    close(err);
    input_ = in[1];
    if (pid_ < 0) {
        close(out[0]);
        return;
    }
    reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
}

AppProcess::~AppProcess() {
    // Once status_ is set the pid has been reaped and may belong to another process, so it must
    // not be signalled.
    if (pid_ > 0 && !status_) {
        send({{"command", "quit"}});
        if (!waitExit(std::chrono::seconds(10))) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (input_ >= 0)
        close(input_);
    // The thread uses this object's members, so it has to finish before they are destroyed; it
    // does so at the end of the output.
    if (reader_.joinable())
        reader_.join();
}

void AppProcess::readOutput(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        // One read can hold several lines or part of one: after `{"a":1}\n{"b"` the first object
        // is stored and `{"b"` waits in pending for more bytes.
        while ((end = pending.find('\n')) != std::string::npos) {
            auto line = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (line.is_discarded())
                continue;  // not a line of ours
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
            changed_.notify_all();
        }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void AppProcess::send(const nlohmann::json& command) {
    if (input_ >= 0)
        writeAll(input_, command.dump() + "\n");
}

std::optional<nlohmann::json> AppProcess::waitFor(const Predicate& predicate,
                                                  std::chrono::milliseconds limit,
                                                  std::size_t from) {
    // The predicate runs with mutex_ held, so it must not call printed, lines or waitFor on this
    // object.
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t next = from;;) {
        for (; next < lines_.size(); ++next) {
            if (predicate(lines_[next]))
                return lines_[next];
        }
        // The deadline is fixed, so new lines don't extend the wait. Lines may arrive just as it
        // times out, hence one last look from next on.
        if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < lines_.size(); ++next) {
                if (predicate(lines_[next]))
                    return lines_[next];
            }
            return std::nullopt;
        }
    }
}

std::size_t AppProcess::printed() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<nlohmann::json> AppProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string AppProcess::err() const {
    return directory_.read("err").value_or("");
}

std::optional<int> AppProcess::waitExit(std::chrono::milliseconds limit) {
    if (status_ || pid_ <= 0)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t waited = waitpid(pid_, &status, WNOHANG);
        if (waited == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_;
        }
        // Checked after waitpid, so even a zero limit polls once.
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool AppProcess::systemTrustAvailable(const std::filesystem::path& bundle) {
    // Tried in a throwaway child, so the caller's own mount namespace stays as it was.
    const pid_t child = fork();
    if (child == 0)
        _exit(enterPrivateTrust(bundle.c_str()) ? 0 : 1);
    if (child < 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tavrin::test
