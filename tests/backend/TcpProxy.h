#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::test {

// A TCP listener on 127.0.0.1 that forwards each connection to a Unix socket, for putting faults
// between a client and its server: cut every connection (as a server restart does), or stop
// forwarding while keeping the connections open (as a hung server does).
class TcpProxy {
public:
    explicit TcpProxy(std::string unixSocket);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    // Closes every connection made so far; new ones are forwarded as before.
    void cutAll();
    // While hung, nothing is forwarded either way and new connections wait unanswered.
    void hang(bool hung);

private:
    void run();
    void wake();

    std::string target_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<std::pair<int, int>> pairs_;  // client, server
    bool hung_ = false;
    bool cut_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tavrin::test
