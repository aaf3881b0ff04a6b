#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tavrin::test {

// A plain TCP client that sends exactly the bytes it is given, for requests no HTTP library would
// send. Every read waits at most `limit`.
class RawHttp {
public:
    explicit RawHttp(int port, std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~RawHttp();
    RawHttp(const RawHttp&) = delete;
    RawHttp& operator=(const RawHttp&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the server closed the connection (or it broke) before all was sent.
    bool send(const std::string& bytes);

    struct Answer {
        int status = 0;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    // The next answer; absent when the connection ended or nothing came in time. A HEAD answer
    // has no body, whatever its Content-Length says.
    std::optional<Answer> read(bool head = false);
    // True when the server closes the connection within the limit (what it still sends is read
    // and dropped).
    bool closedByServer();

private:
    // Reads more into buffer_; false at the end of the connection or after the limit.
    bool fill();

    int fd_ = -1;
    std::chrono::milliseconds limit_;
    std::string buffer_;
};

}  // namespace tavrin::test
