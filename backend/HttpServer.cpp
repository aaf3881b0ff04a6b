/*
 * Accepts TCP or TLS connections on one I/O context and takes each through a loop: read a request,
 * choose its route, answer, wait again. State holds what the connections share, such as the
 * acceptor, the connection counts and the stop flags, with a mutex for what several threads touch.
 * A connection is kept alive by its pending handlers and queued job, and its destructor gives its
 * place back to State. The calls go in the order listen(), run(), then stop() or a signal; run()
 * returns once the last connection is gone or the drain time is over.
 */
#include "backend/HttpServer.h"

#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/LogText.h"
#include "backend/Options.h"
#include "backend/WorkQueue.h"

namespace tavrin::backend {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t filePiece = 64 * 1024;
// What is read and thrown away while closing a connection whose client still sends, so that the
// answer is not lost to a reset.
constexpr std::size_t lingerBytes = 256 * 1024;
constexpr std::chrono::seconds lingerTime{2};

// The path of an origin-form target with its percent escapes decoded, or absent when the target
// is not origin-form or an escape is broken.
std::optional<std::string> decodedPath(std::string_view path) {
    // An absolute-form target or the "*" of OPTIONS ends here and becomes a 400 in onHeader().
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::string out;
    out.reserve(path.size());
    for (std::size_t index = 0; index < path.size(); ++index) {
        if (path[index] != '%') {
            out += path[index];
            continue;
        }
        // Two more characters are needed: in "/a%2" the sign is at index 2 and 2 + 2 reaches the
        // size 4, so it is refused, while "/%41" passes with 1 + 2 below 4 and gives "/A". The
        // digits are checked first because stoi would take a sign or a space and throw on other
        // text.
        if (index + 2 >= path.size() ||
            !std::isxdigit(static_cast<unsigned char>(path[index + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(path[index + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(path.substr(index + 1, 2)), nullptr, 16));
        index += 2;
    }
    return out;
}

// The message for the JSON error body, not for the status line, whose phrase write() takes from
// Beast.
std::string reasonPhrase(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 413:
            return "the body is too large";
        case 414:
            return "the address is too long";
        case 431:
            return "the headers are too large";
        case 500:
            return "internal error";
        case 503:
            return "busy, try again";
        case 505:
            return "HTTP version not supported";
        default:
            return "request refused";
    }
}

}  // namespace

class Connection;

// Shared, because handlers still waiting in the I/O context may outlive the HttpServer's own
// reference. The mutex also guards perAddress, total, stopping, destroying and connections.
struct HttpServer::State : std::enable_shared_from_this<HttpServer::State> {
    State(net::io_context& io_, HttpRouter router_, HttpServerOptions options_)
        : router(std::move(router_)), options(std::move(options_)), io(io_) {}

    void log(const std::string& line) {
        if (options.log)
            options.log(line);
    }

    // False when the address has as many connections as it may.
    bool admit(const std::string& address) {
        std::lock_guard lock(mutex);
        // This creates a zero entry for an unknown address; if the total is full, the entry is
        // removed again so that refusals do not grow the map. With a limit of 128, the 128th
        // connection sees 127 and enters, the 129th sees 128 and does not.
        auto& count = perAddress[address];
        if (count >= options.limits.connectionsPerAddress || total >= options.limits.connections) {
            if (count == 0)
                perAddress.erase(address);
            return false;
        }
        ++count;
        ++total;
        return true;
    }

    // Undoes one successful admit(). The connection's destructor calls it, so a place stays taken
    // until the object is gone, not just its socket.
    void release(const std::string& address) {
        bool drained = false;
        {
            std::lock_guard lock(mutex);
            auto found = perAddress.find(address);
            if (found != perAddress.end() && --found->second == 0)
                perAddress.erase(found);
            --total;
            // The last connection to leave after beginStop() ends run(). During destruction the
            // context is left alone, since it may itself be destroying the handler that held this
            // connection.
            drained = stopping && total == 0 && !destroying;
        }
        if (drained)
            io.stop();
    }

    void accept();
    void beginStop();
    // When beginStop() first ran; guarded by mutex.
    std::optional<std::chrono::steady_clock::time_point> stopBegan;

    HttpRouter router;
    HttpServerOptions options;
    net::io_context& io;
    bool destroying = false;
    tcp::acceptor acceptor{io};
    net::steady_timer retryAccept{io};
    net::steady_timer drainTimer{io};
    std::optional<net::signal_set> signals;
    std::mutex mutex;
    std::unordered_map<std::string, std::size_t> perAddress;
    std::size_t total = 0;
    bool stopping = false;
    // Weak, so that the set keeps no ended connection alive; owner_less orders by control block,
    // which stays stable after the object has expired.
    std::set<std::weak_ptr<Connection>, std::owner_less<std::weak_ptr<Connection>>> connections;
};

using State = HttpServer::State;

// One client connection. Its handlers run on its own strand; blocking work goes to the work
// queue and comes back to the strand with its answer.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;
    virtual void start() = 0;
    // Called when the server stops: an idle connection closes now, a busy one after its answer.
    virtual void stopSoon() = 0;
};

namespace {

// Serves plain and TLS streams with the same code. Deadlines and closing go to lowest(), the
// tcp_stream underneath, so an expiry there also ends a TLS handshake, read or write waiting on
// it.
template <typename Stream>
class StreamConnection final : public Connection {
public:
    StreamConnection(std::shared_ptr<State> state, Stream stream, std::string address)
        : state_(std::move(state)), stream_(std::move(stream)), address_(std::move(address)) {}

    ~StreamConnection() override { state_->release(address_); }

    void start() override {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            waitForRequest();
        } else {
            lowest().expires_after(limits().headerTimeout);
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = self()](error_code error) {
                                        if (error)
                                            return self->drop("TLS handshake failed", error);
                                        self->waitForRequest();
                                    });
        }
    }

    void stopSoon() override {
        // The caller may be on another thread, so this is posted to the strand, where phase_ and
        // stopping_ are used without a lock. Closing makes the pending read fail, and its handler
        // lets go of the connection. In other phases the flag is enough: waitForRequest() sees it
        // after the handshake, and write() makes the answer a closing one.
        net::post(lowest().get_executor(), [self = self()] {
            self->stopping_ = true;
            if (self->phase_ == Phase::idle || self->phase_ == Phase::header)
                self->lowest().socket().close();
        });
    }

private:
    // stopSoon() reads this to tell a connection that owes no answer from one that does.
    enum class Phase { starting, idle, header, body, handling, writing, closing };

    std::shared_ptr<StreamConnection> self() {
        return std::static_pointer_cast<StreamConnection>(shared_from_this());
    }
    const HttpLimits& limits() const { return state_->options.limits; }
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    void waitForRequest() {
        if (stopping_)
            return closeNow();
        // A pipelined request may have come in with the previous one. Waiting on the socket for it
        // could last until the idle deadline, as the client may have nothing more to send.
        if (buffer_.size() > 0)
            return readHeader();
        phase_ = Phase::idle;
        lowest().expires_after(limits().idleTimeout);
        // Waits for the first bytes only, so that the idle time ends with them and readHeader()
        // can start the header deadline. They stay in buffer_ for the parser.
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = self()](error_code error, std::size_t count) {
                                    self->buffer_.commit(count);
                                    if (error)
                                        return self->closeNow();
                                    self->readHeader();
                                });
    }

    void readHeader() {
        phase_ = Phase::header;
        // Cleared before reading, so that a failure in the headers is not logged with the previous
        // request's method and path.
        request_ = HttpRequest{};
        request_.clientAddress = address_;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits().headerBytes));
        // The route, and with it the limit, is not known yet. Without this the parser's default
        // limit could refuse a large Content-Length while the headers are still being read.
        parser_->body_limit(boost::none);
        lowest().expires_after(limits().headerTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = self()](error_code error, std::size_t) { self->onHeader(error); });
    }

    // Decides between refusing, answering at once and reading a body. Version, sizes and framing
    // are settled before the router sees the request, and the router has chosen before the body is
    // waited for.
    void onHeader(error_code error) {
        if (error == beast::error::timeout)
            return drop("too slow sending its headers", error);
        if (error == http::error::header_limit || error == http::error::buffer_overflow)
            return refuse(431, "the headers are larger than " +
                                   std::to_string(limits().headerBytes) + " bytes");
        // Comparing categories catches the parser's errors without listing them. The two left out
        // mean that the client ended its side between messages or part way through one; they get a
        // plain close.
        if (error &&
            error.category() == http::make_error_code(http::error::bad_method).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message)
            return refuse(400, "the request is malformed: " + error.message());
        if (error)
            return closeNow();

        auto& head = parser_->get();
        request_ = HttpRequest{};
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        request_.clientAddress = address_;
        keepAlive_ = false;
        if (head.version() != 10 && head.version() != 11)
            return refuse(505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
        if (request_.target.size() > limits().targetBytes)
            return refuse(414, "the request target is longer than " +
                                   std::to_string(limits().targetBytes) + " bytes");
        std::size_t count = 0;
        for (const auto& field : head) {
            // Counted before the test, so with a limit of 100 the 100th field is kept and the
            // 101st refused.
            if (++count > limits().headerCount)
                return refuse(431,
                              "more than " + std::to_string(limits().headerCount) + " headers");
            request_.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        }
        // A transfer coding other than chunked leaves the body's end unknown.
        if (head.count(http::field::transfer_encoding) != 0 && !parser_->chunked())
            return refuse(400, "only the chunked transfer coding is accepted");
        // Split before decoding, so an escaped "?" belongs to the path: "/a%3Fb?c=1" gives the
        // path "/a?b" and the query "c=1". Without a question mark, npos makes substr take the
        // whole target.
        const auto question = request_.target.find('?');
        auto path = decodedPath(std::string_view(request_.target).substr(0, question));
        if (!path)
            return refuse(400, "the request target is not a path");
        request_.path = std::move(*path);
        if (question != std::string::npos)
            request_.query = request_.target.substr(question + 1);

        auto chosen = state_->router(request_);
        if (auto* answer = std::get_if<HttpResponse>(&chosen)) {
            // The connection goes on only when no body is pending, because its bytes would
            // otherwise be parsed as the next request.
            keepAlive_ = parser_->keep_alive() && parser_->is_done();
            return write(std::move(*answer));
        }
        route_ = std::move(std::get<HttpRoute>(chosen));
        // A chunked body declares no length and passes this test; the limit set on the parser
        // below stops it while it is read, and onBody() answers the same 413.
        const auto declared = parser_->content_length();
        if (declared && *declared > route_.bodyLimit)
            return refuse(413,
                          "the body is larger than " + std::to_string(route_.bodyLimit) + " bytes");
        if (parser_->is_done())
            return onBody({});
        parser_->body_limit(route_.bodyLimit);
        phase_ = Phase::body;
        // For 1 MiB at the default rate this gives 1048576 * 1000 / 8192 = 128000 ms, plus 10 s
        // for the headers' share, so 138 s in all. Without a declared length the route's limit
        // stands in for it. The max() keeps a rate of zero from dividing by zero.
        const auto expected = declared.value_or(route_.bodyLimit);
        lowest().expires_after(
            limits().headerTimeout +
            std::chrono::milliseconds(
                expected * 1000 / std::max<std::size_t>(1, limits().slowestBodyBytesPerSecond)));
        const auto expect = head[http::field::expect];
        if (beast::iequals(expect, "100-continue")) {
            // The client may hold its body back until it gets this, so reading first could wait in
            // vain. The text is a member because the write needs its buffer until it completes.
            interim_ = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(stream_, net::buffer(interim_),
                             [self = self()](error_code writeError, std::size_t) {
                                 if (writeError)
                                     return self->closeNow();
                                 self->readBody();
                             });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = self()](error_code error, std::size_t) { self->onBody(error); });
    }

    void onBody(error_code error) {
        if (error == http::error::body_limit)
            return refuse(413,
                          "the body is larger than " + std::to_string(route_.bodyLimit) + " bytes");
        if (error == beast::error::timeout)
            return drop("too slow sending its body", error);
        if (error &&
            error.category() == http::make_error_code(http::error::bad_method).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message)
            return refuse(400, "the body is malformed: " + error.message());
        if (error)
            return closeNow();
        // The body and the keep-alive wish both live in the parser, so they are taken before it is
        // reset.
        request_.body = std::move(parser_->get().body());
        keepAlive_ = parser_->keep_alive();
        parser_.reset();
        dispatch();
    }

    // Answers on the strand or through the work queue. A tcp_stream deadline acts only on a
    // pending operation, so none cuts off a slow blocking handler, and write() sets a new one.
    void dispatch() {
        if (!route_.blocking)
            return write(answer(route_, request_));
        phase_ = Phase::handling;
        auto* work = state_->options.work;
        // The job gets copies, because write() still needs request_ for the HEAD test and the log
        // line. A missing queue is treated like a full one.
        const bool queued =
            work && work->post([self = self(), route = route_, request = request_]() mutable {
                // Posting back to the strand is needed because write() changes members that have
                // no lock. The pointer lets the posted lambda, whose captures are const, still
                // move the answer out.
                auto response = std::make_shared<HttpResponse>(self->answer(route, request));
                net::post(self->lowest().get_executor(),
                          [self, response] { self->write(std::move(*response)); });
            });
        if (!queued) {
            auto busy = HttpResponse::error(503, reasonPhrase(503));
            busy.setHeader("Retry-After", "1");
            write(std::move(busy));
        }
    }

    // May run on a work queue thread, so besides its arguments it uses only state_ and address_,
    // which are set once at construction. An exception becomes a 500 here instead of escaping from
    // io_->run(); the client gets a fixed text and the log the details.
    HttpResponse answer(const HttpRoute& route, const HttpRequest& request) {
        try {
            return route.handle(request);
        } catch (const std::exception& failure) {
            state_->log(logTimestamp() + " " + address_ + " error while answering " +
                        logSafe(request.path) + ": " + logSafe(failure.what()));
        } catch (...) {
            state_->log(logTimestamp() + " " + address_ + " error while answering " +
                        logSafe(request.path));
        }
        return HttpResponse::error(500, reasonPhrase(500));
    }

    // Answers and closes: the rest of what the client sent cannot be trusted to be in step.
    void refuse(int status, const std::string& reason) {
        // When the headers failed to parse, request_ is still empty. The method is taken from the
        // parser, as far as it got, so that the log names it and a refused HEAD gets no body.
        if (request_.method.empty() && parser_)
            request_.method = std::string(parser_->get().method_string());
        keepAlive_ = false;
        auto response = HttpResponse::error(status, reason);
        response.close = true;
        write(std::move(response));
    }

    // Sends the head and an in-memory body in one write, then hands over to writeFile(), which
    // goes straight to finishAnswer() when no file is to be sent.
    void write(HttpResponse response) {
        phase_ = Phase::writing;
        response_ = std::move(response);
        const bool close = !keepAlive_ || response_.close || stopping_;
        const bool head = request_.method == "HEAD";
        // HEAD is told the length of the body it does not get, so this ignores the method, while
        // remaining_ below becomes 0 for HEAD even when a file is attached.
        const std::uint64_t length =
            response_.file ? response_.file->length : response_.body.size();
        std::string reason(http::obsolete_reason(static_cast<http::status>(response_.status)));
        head_ = "HTTP/1.1 " + std::to_string(response_.status) + " " + reason + "\r\n";
        for (const auto& [name, value] : response_.headers)
            head_ += name + ": " + value + "\r\n";
        head_ += "Content-Length: " + std::to_string(length) + "\r\n";
        if (close)
            head_ += "Connection: close\r\n";
        head_ += "\r\n";
        closeAfter_ = close;

        std::string line = logTimestamp() + " " + address_ + " " + logSafe(request_.method) + " " +
                           logSafe(request_.path.empty() ? request_.target : request_.path) + " " +
                           std::to_string(response_.status);
        // An empty path means that the request was refused before its path was decoded; describe()
        // is then not asked.
        if (state_->options.describe && !request_.path.empty())
            line += state_->options.describe(request_);
        state_->log(line);

        // These buffers only point at head_ and the body, so both are members that must stay
        // unchanged until the write completes. The vector itself is copied by async_write.
        std::vector<net::const_buffer> pieces{net::buffer(head_)};
        if (!head && !response_.file)
            pieces.push_back(net::buffer(response_.body));
        remaining_ = head || !response_.file ? 0 : response_.file->length;
        lowest().expires_after(limits().writeTimeout);
        net::async_write(stream_, pieces, [self = self()](error_code error, std::size_t) {
            if (error)
                return self->closeNow();
            self->writeFile();
        });
    }

    // The file's next piece, read from disk only when the previous one has been sent.
    void writeFile() {
        // A file of 150000 bytes goes out as 65536, 65536 and 18928, and the fourth call ends
        // here.
        if (remaining_ == 0)
            return finishAnswer();
        auto& file = *response_.file;
        piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, filePiece)));
        const auto count =
            ::pread(file.fd, piece_.data(), piece_.size(), static_cast<off_t>(file.offset));
        if (count <= 0) {
            // The file shrank under us: the promised length cannot be kept, so the client must
            // see the answer end early.
            return closeNow();
        }
        // pread() may give less than asked, so only what came is sent and counted, and the next
        // call goes on from there. The deadline is renewed for the piece, not shared by the whole
        // file.
        piece_.resize(static_cast<std::size_t>(count));
        file.offset += static_cast<std::uint64_t>(count);
        remaining_ -= static_cast<std::uint64_t>(count);
        lowest().expires_after(limits().writeTimeout);
        net::async_write(stream_, net::buffer(piece_),
                         [self = self()](error_code error, std::size_t) {
                             if (error)
                                 return self->closeNow();
                             self->writeFile();
                         });
    }

    void finishAnswer() {
        // Lets go of the body, the file and the piece buffer now, so that a kept-alive connection
        // does not hold them while it waits.
        response_ = HttpResponse{};
        piece_ = {};
        piece_.shrink_to_fit();
        if (closeAfter_)
            return closeGracefully();
        waitForRequest();
    }

    // Says no more and reads what the client still sends for a moment, so that the kernel does
    // not answer unread data with a reset that could destroy the answer before it is read.
    void closeGracefully() {
        phase_ = Phase::closing;
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        // One deadline for the whole lingering: linger() does not renew it, so a client that
        // trickles bytes cannot stretch it.
        lowest().expires_after(lingerTime);
        linger();
    }

    void linger() {
        piece_.resize(16 * 1024);
        // Reads below TLS, since bytes that are thrown away need no decrypting. The client's end
        // of stream, the deadline or too many bytes ends the loop.
        lowest().async_read_some(net::buffer(piece_),
                                 [self = self()](error_code error, std::size_t count) {
                                     self->lingered_ += count;
                                     if (error || self->lingered_ > lingerBytes)
                                         return self->closeNow();
                                     self->linger();
                                 });
    }

    void drop(const char* why, error_code) {
        state_->log(logTimestamp() + " " + address_ + " connection dropped: " + why);
        closeNow();
    }

    // Starts no new operation, so the calling handler's reference goes when it returns, and the
    // destructor can then free the connection's place.
    void closeNow() {
        phase_ = Phase::closing;
        error_code ignored;
        lowest().socket().close(ignored);
    }

    std::shared_ptr<State> state_;
    Stream stream_;
    std::string address_;
    // Kept across requests, since one read may bring bytes of the next. Filling it gives
    // buffer_overflow, which onHeader() answers with 431.
    beast::flat_buffer buffer_{64 * 1024};
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    HttpRoute route_;
    HttpResponse response_;
    std::string head_;
    std::string interim_;
    std::vector<char> piece_;
    std::uint64_t remaining_ = 0;
    std::size_t lingered_ = 0;
    bool keepAlive_ = false;
    bool closeAfter_ = true;
    bool stopping_ = false;
    Phase phase_ = Phase::starting;
};

}  // namespace

void State::accept() {
    // The new socket gets a strand as its executor, so the handlers of one connection do not
    // overlap even with several threads in run(). One accept is pending at a time, and the handler
    // asks for the next unless the server stops.
    acceptor.async_accept(net::make_strand(io), [self = shared_from_this()](error_code error,
                                                                            tcp::socket socket) {
        if (error == net::error::operation_aborted || !self->acceptor.is_open())
            return;
        if (error) {
            // Out of descriptors, most likely: try again shortly instead of spinning.
            self->log(logTimestamp() + " cannot accept a connection: " + error.message());
            self->retryAccept.expires_after(std::chrono::milliseconds(100));
            self->retryAccept.async_wait([self](error_code waitError) {
                if (!waitError)
                    self->accept();
            });
            return;
        }
        error_code ignored;
        auto peer = socket.remote_endpoint(ignored);
        std::string address = peer.address().to_string();
        // Done before the connection object exists, because its destructor calls release(). A
        // refused socket never has one, so the counts stay paired.
        if (!self->admit(address)) {
            self->log(logTimestamp() + " " + address + " connection refused: too many connections");
            socket.close(ignored);
            return self->accept();
        }
        socket.set_option(tcp::no_delay(true), ignored);
        std::shared_ptr<Connection> connection;
        if (self->options.tls) {
            connection = std::make_shared<StreamConnection<beast::ssl_stream<beast::tcp_stream>>>(
                self, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *self->options.tls),
                address);
        } else {
            connection = std::make_shared<StreamConnection<beast::tcp_stream>>(
                self, beast::tcp_stream(std::move(socket)), address);
        }
        {
            std::lock_guard lock(self->mutex);
            // Forget connections that have ended, so that the set stays as small as the
            // number of live connections.
            std::erase_if(self->connections, [](const auto& weak) { return weak.expired(); });
            self->connections.insert(connection);
        }
        connection->start();
        self->accept();
    });
}

void State::beginStop() {
    // Outlives the lock below: dropping the last reference to a connection runs release(), which
    // takes the same mutex and would deadlock.
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        stopping = true;
        stopBegan = std::chrono::steady_clock::now();
        for (const auto& weak : connections) {
            if (auto connection = weak.lock())
                live.push_back(std::move(connection));
        }
        connections.clear();
    }
    error_code ignored;
    acceptor.close(ignored);
    retryAccept.cancel();
    if (signals)
        signals->cancel();
    for (auto& connection : live)
        connection->stopSoon();
    // With no connection left, no release() will come to stop the context, so it is stopped here.
    // Otherwise release() or the drain timer does it, whichever is first.
    bool drained = false;
    {
        std::lock_guard lock(mutex);
        drained = total == 0;
    }
    if (drained) {
        io.stop();
        return;
    }
    drainTimer.expires_after(options.limits.drainTimeout);
    drainTimer.async_wait([self = shared_from_this()](error_code error) {
        if (!error)
            self->io.stop();
    });
}

// The acceptor and timers in State are bound to the context, so io_ must exist first; the class
// declares it before state_.
HttpServer::HttpServer(HttpRouter router, HttpServerOptions options)
    : io_(std::make_unique<net::io_context>()),
      state_(std::make_shared<State>(*io_, std::move(router), std::move(options))) {}

HttpServer::~HttpServer() {
    {
        // The lock ends before state_ is reset, as the mutex lies inside the State that may be
        // destroyed there.
        std::lock_guard lock(state_->mutex);
        state_->destroying = true;
    }
    error_code ignored;
    state_->acceptor.close(ignored);
    // Handlers never run hold the state and their connections; destroying the I/O context
    // destroys them, and with them the last references.
    state_.reset();
    io_.reset();
}

unsigned short HttpServer::listen(const std::string& host, unsigned short port) {
    error_code error;
    // A literal address needs no lookup. A name is resolved while the caller waits, and its first
    // result is used.
    auto address = net::ip::make_address(host, error);
    if (error) {
        tcp::resolver resolver(state_->io);
        auto results = resolver.resolve(host, std::to_string(port), error);
        if (error || results.empty())
            throw Failure{"cannot listen on " + host + ": " + error.message()};
        address = results.begin()->endpoint().address();
    }
    tcp::endpoint endpoint(address, port);
    auto& acceptor = state_->acceptor;
    // Each step runs only while no error is set, so the message tells the first failure.
    // reuse_address comes before bind() to have effect; it lets a restarted server take a port
    // whose old connections are still in TIME_WAIT.
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        acceptor.close();
        throw Failure{"cannot listen on " + host + ":" + std::to_string(port) + ": " +
                      error.message()};
    }
    return acceptor.local_endpoint().port();
}

void HttpServer::stopOnSignals(std::initializer_list<int> signals) {
    auto& set = state_->signals.emplace(state_->io);
    for (int signal : signals)
        set.add(signal);
    // The handler waits inside a set that State owns, so a strong reference would form a cycle.
    // There is a single wait: the first signal starts the stop, and a cancelled wait carries an
    // error and does nothing.
    set.async_wait([state = std::weak_ptr<State>(state_)](error_code error, int) {
        if (auto locked = state.lock(); locked && !error)
            locked->beginStop();
    });
}

void HttpServer::run() {
    // Comes before io_->run(), which returns at once when the context has no work.
    state_->accept();
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread serves too: threads = 2 starts one more, 0 or 1
    // starts none.
    for (std::size_t index = 1; index < std::max<std::size_t>(1, state_->options.threads); ++index)
        threads.emplace_back([this] { io_->run(); });
    io_->run();
    for (auto& thread : threads)
        thread.join();
}

std::optional<std::chrono::steady_clock::time_point> HttpServer::stopBegan() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopBegan;
}

void HttpServer::stop() {
    // Posted, so that beginStop() runs on a thread of run() and the caller does not wait for it.
    net::post(state_->io, [state = state_] { state->beginStop(); });
}

}  // namespace tavrin::backend
