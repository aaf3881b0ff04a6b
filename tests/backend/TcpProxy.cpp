/*
 * Accepts TCP connections on a loopback port and relays bytes between each one and a connection of
 * its own to a Unix socket. One thread runs the poll loop in run(); cutAll() and hang() only set
 * flags under mutex_ and write to the wake pipe, and the loop then acts on them. pairs_ holds both
 * descriptors of each relayed connection and is guarded by the same mutex. The thread starts last
 * in the constructor and is joined before the descriptors it uses are closed.
 */
#include "tests/backend/TcpProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tavrin::test {

TcpProxy::TcpProxy(std::string unixSocket) : target_(std::move(unixSocket)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one; getsockname below reads back which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Non-blocking, so that run() can read until the pipe is empty without stalling under its own
    // loop.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

TcpProxy::~TcpProxy() {
    // Set before the wake-up: poll has no timeout, so the loop needs the byte to come round and
    // see the flag, or join() could wait forever.
    stopping_ = true;
    wake();
    thread_.join();
    cutAll();
    for (int& fd : {std::ref(listener_), std::ref(wake_[0]), std::ref(wake_[1])}) {
        if (fd >= 0)
            ::close(fd);
    }
    std::lock_guard lock(mutex_);
    for (auto [client, server] : pairs_) {
        ::close(client);
        ::close(server);
    }
}

void TcpProxy::wake() {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
}

void TcpProxy::cutAll() {
    std::lock_guard lock(mutex_);
    cut_ = true;
    wake();
}

void TcpProxy::hang(bool hung) {
    std::lock_guard lock(mutex_);
    hung_ = hung;
    wake();
}

void TcpProxy::run() {
    while (!stopping_) {
        // Index 0 is the wake pipe in every round. While hung it is the only entry, so bytes and
        // new connections wait in the kernel.
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            if (cut_) {
                for (auto [client, server] : pairs_) {
                    ::close(client);
                    ::close(server);
                }
                pairs_.clear();
                cut_ = false;
            }
            if (!hung_) {
                watched.push_back({listener_, POLLIN, 0});
                for (auto [client, server] : pairs_) {
                    watched.push_back({client, POLLIN, 0});
                    watched.push_back({server, POLLIN, 0});
                }
            }
        }
        if (::poll(watched.data(), watched.size(), -1) <= 0)
            continue;
        if (watched[0].revents) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            continue;  // the state changed: look again
        }
        std::lock_guard lock(mutex_);
        // A flag may have changed between poll and this lock, leaving the watch list out of date.
        if (hung_ || cut_)
            continue;
        for (std::size_t index = 1; index < watched.size(); ++index) {
            if (!watched[index].revents)
                continue;
            const int fd = watched[index].fd;
            if (fd == listener_) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, target_.c_str(), sizeof address.sun_path - 1);
                if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(server);
                    ::close(client);
                    continue;
                }
                pairs_.emplace_back(client, server);
                continue;
            }
            // A descriptor whose pair was dropped earlier in this round matches nothing here. The
            // listener comes first in the list, so accepting is over before a pair is closed and
            // its numbers become free.
            for (auto pair = pairs_.begin(); pair != pairs_.end(); ++pair) {
                if (pair->first != fd && pair->second != fd)
                    continue;
                const int to = pair->first == fd ? pair->second : pair->first;
                char buffer[65536];
                const auto count = ::read(fd, buffer, sizeof buffer);
                bool ok = count > 0;
                // send may take only part: of 1000 bytes with 600 taken, the next call starts at
                // offset 600 with 400 left. MSG_NOSIGNAL turns a closed peer into an error instead
                // of a signal that ends the process.
                for (ssize_t sent = 0; ok && sent < count;) {
                    const auto more = ::send(to, buffer + sent,
                                             static_cast<std::size_t>(count - sent), MSG_NOSIGNAL);
                    ok = more > 0;
                    sent += more > 0 ? more : 0;
                }
                // End of stream (0), a read error and a failed send all drop both ends, so a
                // half-closed connection is not kept.
                if (!ok) {
                    ::close(pair->first);
                    ::close(pair->second);
                    pairs_.erase(pair);
                }
                break;
            }
        }
    }
}

}  // namespace tavrin::test
