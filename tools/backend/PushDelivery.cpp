/*
 * Sends one prepared message to many devices in parallel and reports an outcome for each, in the
 * order of the input. Worker threads draw device indexes from a shared counter; for each device
 * the endpoint is checked first, then its checked addresses are tried until one accepts a
 * connection. The HTTP status decides between delivered, gone and failed.
 */
#include "PushDelivery.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "EndpointGuard.h"

namespace tavrin::backend {
namespace {

using Outcome = DeliveryResult::Outcome;
using Clock = std::chrono::steady_clock;

// What is read of an endpoint's answer; the rest is not waited for.
constexpr std::size_t responseLimit = 64 * 1024;

// The system's CA certificates plus the extra file. Each client takes ownership of its own store.
X509_STORE* trustStore(const std::optional<std::string>& caFile) {
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    X509_STORE_set_default_paths(store);
    // If the extra file cannot be loaded the result is null, so the delivery fails with a clear
    // reason instead of going on with the system's certificates alone.
    if (caFile && X509_STORE_load_file(store, caFile->c_str()) != 1) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

DeliveryResult deliverOne(const Device& device, const std::string& message,
                          const DeliveryOptions& options) {
    // Starts as failed with status 0, so the early returns below need to set little more than the
    // detail.
    DeliveryResult result{device.deviceToken, Outcome::failed, 0, {}};
    if (device.platform != "linux") {
        result.outcome = Outcome::unsupported;
        result.detail = "platform \"" + device.platform + "\" has no UnifiedPush endpoint";
        return result;
    }
    auto checked = EndpointGuard(options.allowPrivateEndpoints).check(device.deviceToken);
    if (auto* refused = std::get_if<EndpointRefused>(&checked)) {
        result.detail = "endpoint refused: " + refused->reason;
        return result;
    }
    const auto& endpoint = std::get<CheckedEndpoint>(checked);
    // Fixed once, before the loop, so trying a further address does not extend the time.
    const auto deadline = Clock::now() + options.deadline;

    for (const auto& address : endpoint.addresses) {
        httplib::SSLClient client(endpoint.host, endpoint.port);
        // Connect to the address that was checked, not to a fresh DNS answer; TLS still checks
        // the certificate against the endpoint's host name.
        client.set_hostname_addr_map({{endpoint.host, address}});
        client.enable_server_certificate_verification(true);
        // A new store for each attempt: the client of the previous address owned its store and
        // freed it.
        X509_STORE* store = trustStore(options.caFile);
        if (!store) {
            result.detail = "cannot load the CA certificates";
            return result;
        }
        client.set_ca_cert_store(store);
        // A redirect could lead to a host that the guard has not checked. A 302 is therefore an
        // ordinary answer here and ends as failed with "status 302".
        client.set_follow_location(false);
        client.set_keep_alive(false);
        client.set_connection_timeout(options.connectTimeout);
        client.set_read_timeout(options.ioTimeout);
        client.set_write_timeout(options.ioTimeout);

        httplib::Request request;
        request.method = "POST";
        request.path = endpoint.pathAndQuery;
        // TTL is in seconds, so the push service may hold the message for a device that is offline
        // for 24 hours.
        request.headers = {{"Content-Type", "application/json"}, {"TTL", "86400"}};
        request.body = message;
        int status = 0;
        std::size_t received = 0;
        // The status is noted as soon as the headers arrive. When the receiver below stops the
        // transfer, send reports an error without a response, and the status would be lost
        // otherwise.
        request.response_handler = [&status](const httplib::Response& response) {
            status = response.status;
            return true;
        };
        // The content is counted and dropped. Returning false ends the transfer once the answer
        // exceeds the limit or the deadline has passed; the outcome still follows from the status.
        request.content_receiver = [&](const char*, std::size_t length, std::uint64_t,
                                       std::uint64_t) {
            received += length;
            return received <= responseLimit && Clock::now() < deadline;
        };
        auto answer = client.send(request);
        // Other errors do not lead to a further address: the request may have been received by
        // then, and sending it again could deliver the message twice.
        if (!answer && answer.error() == httplib::Error::Connection && status == 0)
            continue;  // nothing listens at this address: try the next one
        if (status == 0) {
            result.detail = "no answer: " + httplib::to_string(answer.error());
            return result;
        }
        result.status = status;
        if (status >= 200 && status <= 299) {
            result.outcome = Outcome::delivered;
        } else if (status == 404 || status == 410) {
            result.outcome = Outcome::gone;
        } else {
            result.detail = "status " + std::to_string(status);
        }
        return result;
    }
    // Reached when no address accepted a connection, or when there was none to try.
    result.detail = "cannot connect to " + endpoint.host;
    return result;
}

}  // namespace

std::string messageJson(const PushMessage& message) {
    nlohmann::json object{{"title", message.title}, {"body", message.body}};
    // The key is left out when there is no URL, rather than sent as null.
    if (message.url)
        object["url"] = *message.url;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* outcomeName(DeliveryResult::Outcome outcome) {
    switch (outcome) {
        case Outcome::delivered: return "delivered";
        case Outcome::gone: return "removed";
        case Outcome::failed: return "failed";
        case Outcome::unsupported: return "skipped";
    }
    // Covers a value outside the enumeration. The switch has no default, so compilers can warn
    // when a new outcome is not handled.
    return "failed";
}

std::vector<DeliveryResult> deliverPush(const std::vector<Device>& devices,
                                        const std::string& message,
                                        const DeliveryOptions& options) {
    // Sized in advance so that each thread writes to its own element; the vector is not resized
    // while they run, so no lock is needed.
    std::vector<DeliveryResult> results(devices.size());
    std::atomic<std::size_t> next{0};
    // The atomic increment gives an index to exactly one thread. With 3 devices and 2 workers,
    // indexes 0 to 2 are worked on, then each worker draws 3 or 4 and stops.
    auto work = [&] {
        for (std::size_t index = next++; index < devices.size(); index = next++)
            results[index] = deliverOne(devices[index], message, options);
    };
    // A concurrency of 0 counts as 1, and there are no more threads than devices: 3 devices with a
    // concurrency of 8 start 3. An empty list starts none and gives an empty result.
    const std::size_t workers =
        std::min(devices.size(), std::max<std::size_t>(1, options.concurrency));
    std::vector<std::thread> threads;
    for (std::size_t worker = 0; worker < workers; ++worker)
        threads.emplace_back(work);
    // The threads use this function's local variables by reference, so they must end before it
    // returns.
    for (auto& thread : threads)
        thread.join();
    return results;
}

}  // namespace tavrin::backend
