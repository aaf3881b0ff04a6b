/*
 * Sends raw bytes over one loopback TCP connection and parses HTTP/1.1 answers out of what comes
 * back. fill() appends received bytes to buffer_, and read() cuts one answer off its front, so
 * bytes that arrive beyond an answer stay for the next call. A descriptor of -1 marks a failed
 * connection, on which sending and filling fail at once. The limit applies to each wait for the
 * socket, not to a whole call.
 */
#include "tests/backend/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tavrin::test {

RawHttp::RawHttp(int port, std::chrono::milliseconds limit) : limit_(limit) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawHttp::~RawHttp() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawHttp::send(const std::string& bytes) {
    std::size_t sent = 0;
    // One call may take only part of the bytes, so the loop goes on from the first unsent one.
    while (fd_ >= 0 && sent < bytes.size()) {
        pollfd ready{fd_, POLLOUT, 0};
        if (::poll(&ready, 1, static_cast<int>(limit_.count())) <= 0)
            return false;
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the
        // test process instead of returning an error.
        const auto count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return fd_ >= 0;
}

bool RawHttp::fill() {
    if (fd_ < 0)
        return false;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit_.count())) <= 0)
        return false;
    char chunk[16384];
    const auto count = ::recv(fd_, chunk, sizeof chunk, 0);
    if (count <= 0)
        return false;
    buffer_.append(chunk, static_cast<std::size_t>(count));
    return true;
}

std::optional<RawHttp::Answer> RawHttp::read(bool head) {
    std::size_t end = 0;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill())
            return std::nullopt;
    }
    Answer answer;
    const std::string text = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t start = text.find("\r\n");
    const std::string statusLine = text.substr(0, start);
    // The code stands at offset 9, so 12 characters are the least that hold it: "HTTP/1.1 200"
    // gives 200.
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.1 "))
        return std::nullopt;
    answer.status = std::stoi(statusLine.substr(9, 3));
    while (start != std::string::npos) {
        start += 2;
        auto next = text.find("\r\n", start);
        // The last header line has no line break after it, because text stops before the blank
        // line; npos then takes the rest.
        const auto line = text.substr(start, next == std::string::npos ? next : next - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        start = next;
    }
    std::size_t length = 0;
    if (!head && answer.headers.count("content-length"))
        length = std::stoul(answer.headers["content-length"]);
    while (buffer_.size() < length) {
        if (!fill())
            return std::nullopt;
    }
    answer.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return answer;
}

bool RawHttp::closedByServer() {
    // Each chunk that arrives starts a new wait of the full limit. An end of stream and a receive
    // error both count as closed, silence as still open.
    for (;;) {
        if (fd_ < 0)
            return true;
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit_.count())) <= 0)
            return false;
        char chunk[16384];
        const auto count = ::recv(fd_, chunk, sizeof chunk, 0);
        if (count <= 0)
            return true;
    }
}

}  // namespace tavrin::test
