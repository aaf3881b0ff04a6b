/*
 * Delivers one message to many devices by letting a few threads take devices off a shared counter,
 * each result going into the device's own slot. For each device the platform and endpoint are
 * checked, a TLS context is set up, and the checked addresses are tried in turn until one accepts
 * a connection. That connection's answer or failure then decides the result. Each attempt runs its
 * steps asynchronously on the delivery's own io_context, so the thread blocks there while the
 * stream's timer can still cut off a slow step.
 */
#include "backend/PushDelivery.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "backend/EndpointGuard.h"
#include "src/protocol/BackendApi.h"

namespace tavrin::backend {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Outcome = DeliveryResult::Outcome;
using Clock = std::chrono::steady_clock;

// Only the status matters: the answer's headers are read, never its body.
constexpr std::uint32_t headerLimit = 16 * 1024;

// Status 0 with connected set means the address was reached but TLS, sending or the answer failed;
// without connected, the caller may go on to another address.
struct Exchange {
    int status = 0;
    bool connected = false;
    std::string failure;
};

// One POST to one checked address. Every step (connect, TLS, request, answer) runs against the
// one deadline, so an endpoint that answers a byte at a time is cut off when it is reached.
Exchange post(net::io_context& io, net::ssl::context& tls, const CheckedEndpoint& endpoint,
              const std::string& address, const std::string& message,
              const DeliveryOptions& options, Clock::time_point deadline) {
    Exchange exchange;
    error_code error;
    const auto ip = net::ip::make_address(address, error);
    if (error) {
        exchange.failure = "bad address " + address;
        return exchange;
    }
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    // The name the certificate must carry and the server is asked for; the connection goes to
    // the address that was checked, not to a fresh DNS answer.
    SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(endpoint.host.c_str()));
    stream.set_verify_mode(net::ssl::verify_peer);
    stream.set_verify_callback(net::ssl::host_name_verification(endpoint.host));

    http::request<http::string_body> request{http::verb::post, endpoint.pathAndQuery, 11};
    request.set(http::field::host, endpoint.host);
    request.set(http::field::content_type, "application/json");
    request.set("TTL", "86400");
    request.keep_alive(false);
    request.body() = message;
    request.prepare_payload();
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.header_limit(headerLimit);
    parser.skip(true);

    auto& socket = beast::get_lowest_layer(stream);
    auto fail = [&](const char* step, error_code stepError) {
        exchange.failure = std::string(step) + ": " +
                           (stepError == beast::error::timeout ? "timed out" : stepError.message());
    };
    // Connecting has its own shorter limit so that a silent address leaves time for the next: with
    // the defaults, 5 s of the 10 s. Near the end the deadline wins: with 2 s left, connecting
    // gets 2 s.
    socket.expires_at(std::min(deadline, Clock::now() + options.connectTimeout));
    // Each handler starts the next step, and all of them refer to this function's locals. That
    // holds because run() below returns only once no step is pending.
    socket.async_connect(
        tcp::endpoint(ip, static_cast<unsigned short>(endpoint.port)),
        [&](error_code connectError) {
            if (connectError)
                return fail("connect", connectError);
            exchange.connected = true;
            // Replaces the connect limit with the overall one. The timer belongs to the lowest
            // layer, so it covers the handshake, the request and the answer as well.
            socket.expires_at(deadline);
            stream.async_handshake(net::ssl::stream_base::client, [&](error_code handshakeError) {
                if (handshakeError)
                    return fail("TLS", handshakeError);
                http::async_write(stream, request, [&](error_code writeError, std::size_t) {
                    if (writeError)
                        return fail("sending", writeError);
                    http::async_read_header(
                        stream, buffer, parser, [&](error_code readError, std::size_t) {
                            if (readError)
                                return fail("no answer", readError);
                            exchange.status = static_cast<int>(parser.get().result_int());
                        });
                });
            });
        });
    // An earlier attempt's run() leaves the io_context stopped; without restart() the next run()
    // would return at once and no step would be taken.
    io.restart();
    io.run();
    return exchange;
}

DeliveryResult deliverOne(const Device& device, const std::string& message,
                          const DeliveryOptions& options) {
    // Starts as failed with status 0, so the early returns below need only fill in the detail.
    DeliveryResult result{device.deviceToken, Outcome::failed, 0, {}};
    if (device.platform != protocol::unifiedPushPlatform) {
        result.outcome = Outcome::unsupported;
        result.detail = "platform \"" + device.platform + "\" has no UnifiedPush endpoint";
        return result;
    }
    // The deadline counts from before the name is looked up.
    const auto deadline = Clock::now() + options.deadline;
    auto checked = EndpointGuard(options.allowPrivateEndpoints).check(device.deviceToken);
    if (auto* refused = std::get_if<EndpointRefused>(&checked)) {
        result.detail = "endpoint refused: " + refused->reason;
        return result;
    }
    const auto& endpoint = std::get<CheckedEndpoint>(checked);

    net::ssl::context tls(net::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    error_code error;
    tls.set_default_verify_paths(error);
    if (options.caFile)
        tls.load_verify_file(*options.caFile, error);
    if (error) {
        result.detail = "cannot load the CA certificates";
        return result;
    }
    net::io_context io;
    std::string lastFailure = "cannot connect to " + endpoint.host;
    for (const auto& address : endpoint.addresses) {
        // The addresses share one deadline, so later ones may go untried; the detail is then the
        // last connection failure, or just the host when the lookup used up the time.
        if (Clock::now() >= deadline)
            break;
        auto exchange = post(io, tls, endpoint, address, message, options, deadline);
        if (!exchange.connected) {
            lastFailure = "cannot connect to " + endpoint.host + ": " + exchange.failure;
            continue;  // nothing answers at this address: try the next one
        }
        // A failure after connecting ends the delivery: the message may already have reached the
        // server, and another address could deliver it twice.
        if (exchange.status == 0) {
            result.detail = exchange.failure;
            return result;
        }
        result.status = exchange.status;
        if (exchange.status >= 200 && exchange.status <= 299) {
            result.outcome = Outcome::delivered;
        } else if (exchange.status == 404 || exchange.status == 410) {
            result.outcome = Outcome::gone;
        } else {
            // Redirects land here too: a 302 stays failed with the detail "status 302".
            result.detail = "status " + std::to_string(exchange.status);
        }
        return result;
    }
    result.detail = lastFailure;
    return result;
}

}  // namespace

const char* outcomeName(DeliveryResult::Outcome outcome) {
    switch (outcome) {
        case Outcome::delivered:
            return "delivered";
        case Outcome::gone:
            return "removed";
        case Outcome::failed:
            return "failed";
        case Outcome::unsupported:
            return "skipped";
    }
    return "failed";
}

std::vector<DeliveryResult> deliverPush(const std::vector<Device>& devices,
                                        const std::string& message,
                                        const DeliveryOptions& options) {
    // Sized up front so that the elements never move while threads run; a thread writes only at
    // the index it took, which needs no lock.
    std::vector<DeliveryResult> results(devices.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment hands each index out once, and a thread ends when it draws one past
        // the last device.
        for (std::size_t index = next++; index < devices.size(); index = next++)
            results[index] = deliverOne(devices[index], message, options);
    };
    // There are never more threads than devices: 3 devices with concurrency 8 give 3 threads, a
    // concurrency of 0 still gives 1, and an empty list gives none.
    const std::size_t workers =
        std::min(devices.size(), std::max<std::size_t>(1, options.concurrency));
    std::vector<std::thread> threads;
    for (std::size_t worker = 0; worker < workers; ++worker)
        threads.emplace_back(work);
    for (auto& thread : threads)
        thread.join();
    return results;
}

}  // namespace tavrin::backend
