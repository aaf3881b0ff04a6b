/*
 * Maps HTTP requests to Storage calls and turns their results into JSON answers. The push handlers
 * run in a fixed order: token digest, app lookup, body, parsing, storage change; the first step
 * that fails writes the refusal and the handler returns. Exceptions that leave a handler end in
 * the exception handler, and refusals with an empty body get theirs in the error handler. The
 * handlers hold references to the storage and the site, so both must outlive the server.
 * configureServer prepares the socket and threads and has to run before the server binds.
 */
#include "Api.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <variant>

#include "AppToken.h"
#include "StaticSite.h"
#include "Validation.h"

namespace tavrin::backend {
namespace {

constexpr const char* tokenHeader = "X-App-Token";

// dump() throws on text that is not UTF-8, so this form suits bodies built from literals, as
// below. Text that may carry a client's bytes goes through refuse, whose errorBody replaces bad
// bytes instead.
void answer(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(errorBody(message), "application/json");
}

// The digest of the request's app token when the app exists; otherwise the request has been
// answered with 401.
std::optional<std::string> authorise(Storage& storage, const httplib::Request& request,
                                     httplib::Response& response) {
    // A header that is present but empty passes this test and goes on to the lookup like other
    // values.
    if (!request.has_header(tokenHeader)) {
        refuse(response, 401, "missing X-App-Token");
        return std::nullopt;
    }
    // Storage is asked by digest, not by the token itself. The configuration found is dropped
    // here, since its existence is what counts; the digest is returned because the later storage
    // calls need it as the app's key.
    auto digest = tokenDigest(request.get_header_value(tokenHeader));
    if (!storage.config(digest)) {
        refuse(response, 401, "unknown app token");
        return std::nullopt;
    }
    return digest;
}

// Gives 0 when the header is missing, as in a chunked request, or does not start with a number
// that fits: from_chars then leaves length untouched. The caller relies on the counted bytes in
// those cases.
std::uint64_t declaredLength(const httplib::Request& request) {
    const auto text = request.get_header_value("Content-Length");
    std::uint64_t length = 0;
    std::from_chars(text.data(), text.data() + text.size(), length);
    return length;
}

// Words for statuses that reach the error handler without a body. A status not listed still gets a
// usable message through the default.
std::string reasonPhrase(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 413: return "the body is too large";
        case 414: return "the address is too long";
        case 431: return "the headers are too large";
        case 500: return "internal error";
        default: return "request refused";
    }
}

// Reads the body, up to limit bytes also when it is sent in chunks; otherwise the request has
// been answered with 413 or 400.
std::optional<std::string> readBody(const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader, std::size_t limit) {
    std::string body;
    bool tooLarge = false;
    // A body with a Content-Length over the limit is skipped by the server itself. A chunked one
    // is read to its end but not kept: stopping early would leave its rest on the connection, to
    // be read as the next request.
    const bool complete = reader([&](const char* data, std::size_t length) {
        // With a limit of 65536 and 65000 bytes held, a piece of 536 still fits and one of 537
        // does not. The flag has to stay set once raised: the body is emptied at that point, so a
        // size test alone would start collecting again with the next piece.
        if (tooLarge || body.size() + length > limit) {
            tooLarge = true;
            body.clear();
            return true;
        }
        body.append(data, length);
        return true;
    });
    // When the server skips an oversized body, the callback sees none of it and tooLarge stays
    // false, so the declared length is what reveals the cause. This test must precede the one for
    // an incomplete read, or such a request would get 400 instead of 413.
    if (tooLarge || declaredLength(request) > limit) {
        refuse(response, 413, "the body is larger than " + std::to_string(limit) + " bytes");
        return std::nullopt;
    }
    if (!complete) {
        refuse(response, 400, "the body could not be read");
        return std::nullopt;
    }
    return body;
}

// UTC with whole seconds. Request threads call this concurrently, hence gmtime_r with a local
// buffer instead of gmtime's shared one. The text takes 20 characters and a terminator, well
// within the 32 bytes.
std::string timestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Paths come from the network: control characters and spaces are shown escaped.
std::string printable(const std::string& text) {
    std::string out;
    for (char character : text) {
        // Without the unsigned type, bytes from 0x80 up could be negative and fall into the
        // escaped range; this way UTF-8 text passes unchanged. A newline, 0x0A, becomes "%0A", so
        // a path can neither start a new log line nor add a space-separated field. A '%' already
        // in the text is kept, so the result cannot be reversed exactly.
        auto c = static_cast<unsigned char>(character);
        if (c <= 0x20 || c == 0x7F) {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += character;
        }
    }
    return out;
}

// The line names the app by a fingerprint of the token's digest, not by the token. The header's
// presence is enough for that, so refused requests with an unknown token carry a fingerprint too.
// request.path has no query string, so queries stay out of the log.
std::string logLine(const httplib::Request& request, const httplib::Response& response) {
    std::string line = timestamp() + " " + request.remote_addr + " " + printable(request.method) +
                       " " + printable(request.path) + " " + std::to_string(response.status);
    if (request.path.starts_with("/v1/") && request.has_header(tokenHeader)) {
        line += " app=" + tokenFingerprint(tokenDigest(request.get_header_value(tokenHeader)));
    }
    return line;
}

}  // namespace

std::string errorBody(const std::string& message) {
    // Replacement characters keep any text, even bytes that are not UTF-8, printable as JSON.
    return nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
}

void configureServer(httplib::Server& server) {
    // The library's default also sets SO_REUSEPORT, which lets a second server bind a port that
    // is in use and silently share its connections: a taken port must be an error instead.
    server.set_socket_options([](socket_t socket) {
        // SO_REUSEADDR lets a restarted server bind its port while connections of the previous run
        // are still in TIME_WAIT.
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // The server takes ownership of the queue and deletes it. A kept-alive connection occupies its
    // thread while it waits for the next request, so the short keep-alive timeout below is what
    // returns threads to the pool.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
}

// Call this before the server starts listening, since handlers are registered without locking. The
// log function is copied into the handlers; the storage and the site are not.
void installApi(httplib::Server& server, Storage& storage, ApiOptions options) {
    const std::size_t limit = options.maxBody;
    // The server applies this to declared lengths and readBody applies the same limit to the bytes
    // it counts, so both ways of sending a body meet one bound.
    server.set_payload_max_length(limit);

    server.Get("/healthz", [&storage](const httplib::Request&, httplib::Response& response) {
        // No result is looked at: an exception from ping becomes a 500 through the exception
        // handler.
        storage.ping();
        answer(response, 200, {{"status", "ok"}});
    });

    server.Get("/v1/config", [&storage](const httplib::Request& request,
                                        httplib::Response& response) {
        if (!request.has_header(tokenHeader)) {
            refuse(response, 401, "missing X-App-Token");
            return;
        }
        // One lookup both proves the token and yields the document, which is why authorise is not
        // used here: it would discard the document and need a second query.
        auto config = storage.config(tokenDigest(request.get_header_value(tokenHeader)));
        if (!config) {
            refuse(response, 401, "unknown app token");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(*config, "application/json");
    });

    server.Post("/v1/push/register", [&storage, limit](const httplib::Request& request,
                                                      httplib::Response& response,
                                                      const httplib::ContentReader& reader) {
        // The token comes before the body, so a request without a known app is refused before its
        // body is collected in memory.
        auto app = authorise(storage, request, response);
        if (!app)
            return;
        auto body = readBody(request, response, reader, limit);
        if (!body)
            return;
        auto parsed = parseRegistration(*body);
        // The parse result holds either a reason or a device. The reason must be tested first,
        // because std::get throws when the variant holds the other type.
        if (auto* invalid = std::get_if<Invalid>(&parsed)) {
            refuse(response, 400, invalid->reason);
            return;
        }
        // The app was found before the body was read, but that check and this write are separate
        // calls, so the app can be gone by now. The answer is then the same 401 as authorise
        // gives.
        if (!storage.registerDevice(*app, std::get<Device>(parsed))) {
            refuse(response, 401, "unknown app token");
            return;
        }
        answer(response, 200, {{"status", "registered"}});
    });

    server.Put("/v1/push/identity", [&storage, limit](const httplib::Request& request,
                                                     httplib::Response& response,
                                                     const httplib::ContentReader& reader) {
        auto app = authorise(storage, request, response);
        if (!app)
            return;
        auto body = readBody(request, response, reader, limit);
        if (!body)
            return;
        // On success the variant holds a string, which is passed to the storage together with the
        // app's digest to pick the device.
        auto parsed = parseIdentityClear(*body);
        if (auto* invalid = std::get_if<Invalid>(&parsed)) {
            refuse(response, 400, invalid->reason);
            return;
        }
        if (!storage.clearIdentity(*app, std::get<std::string>(parsed))) {
            refuse(response, 404, "the device is not registered");
            return;
        }
        answer(response, 200, {{"status", "cleared"}});
    });

    if (options.site) {
        const StaticSite* site = options.site;
        // The server takes the first pattern that matches, so this catch-all has to be registered
        // after the specific GET routes or it would hide them.
        server.Get("/.*", [site](const httplib::Request& request, httplib::Response& response) {
            // Keeps unknown API paths answering in JSON; the site would answer them with plain
            // text.
            if (request.path.starts_with("/v1/")) {
                refuse(response, 404, "no such endpoint");
                return;
            }
            site->serve(request, response);
        });
    }

    // Refusals made by the server itself (unknown path, body over the limit before any handler
    // ran) get the same JSON form as the handlers' own.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            // A body means that a handler has already written its answer, including the site's
            // plain-text 404. Unhandled leaves that answer as it is.
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            refuse(response, response.status, reasonPhrase(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [log = options.log](const httplib::Request& request, httplib::Response& response,
                            std::exception_ptr failure) {
            // Stays in place when the thrown object is not a std::exception. The reason goes to
            // the log alone; the client sees just "internal error".
            std::string reason = "unknown failure";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                reason = error.what();
            } catch (...) {
            }
            if (log)
                log(timestamp() + " error while answering " + printable(request.path) + ": " +
                    reason);
            refuse(response, 500, "internal error");
        });
    // Calling an empty std::function throws, so the logger is installed only when there is one.
    // Several request threads may call it at once, so the function must do its own locking.
    if (options.log) {
        server.set_logger([log = options.log](const httplib::Request& request,
                                              const httplib::Response& response) {
            log(logLine(request, response));
        });
    }
}

}  // namespace tavrin::backend
