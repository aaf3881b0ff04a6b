/*
 * Runs the HTTP server from checked options until it is stopped, then winds down the database
 * work. The TLS context and the site are settled before the database is opened; the server and its
 * router hold pointers to them, so they are declared earlier and destroyed later. Database calls
 * go through a bounded queue, and log lines share one mutex with the start and stop messages. Once
 * the server returns, the queue gets what is left of the same drain time.
 */
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include "backend/Api.h"
#include "backend/Commands.h"
#include "backend/HttpServer.h"
#include "backend/Options.h"
#include "backend/StaticSite.h"
#include "backend/Storage.h"
#include "backend/TlsContext.h"
#include "backend/WorkQueue.h"

namespace tavrin::backend {
namespace {

struct ListenAddress {
    std::string host;
    int port = 0;
};

// "HOST:PORT" or "[IPV6]:PORT"; port 0 takes any free port.
ListenAddress parseListen(const std::string& text) {
    // The last colon separates the port, so an IPv6 host keeps its own: "[::1]:8443" splits into
    // "[::1]" and 8443, and the brackets are then removed.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw Failure{"--listen takes HOST:PORT, e.g. 127.0.0.1:8443"};
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto portText = text.substr(colon + 1);
    int port = -1;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character it cannot use, so "80a" is caught by the end check;
    // an empty port gives an error, and 70000 fails the range.
    if (error != std::errc() || end != portText.data() + portText.size() || port < 0 ||
        port > 65535)
        throw Failure{"--listen has no valid port: " + text};
    return {host, port};
}

std::string originText(const ListenAddress& address, bool tls) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return std::string(tls ? "https://" : "http://") + (v6 ? "[" : "") + address.host +
           (v6 ? "]" : "") + ":" + std::to_string(address.port);
}

}  // namespace

int serveCommand(Arguments arguments) {
    Options options(arguments,
                    {"--db", "--listen", "--cert", "--key", "--site", "--connections-per-address"},
                    {},
                    "usage: tavrin-backend serve --db DB --listen HOST:PORT [--cert PEM --key "
                    "PEM] [--site DIR] [--connections-per-address N]");
    auto listen = parseListen(options.require("--listen"));
    const auto cert = options.get("--cert");
    const auto key = options.get("--key");
    if (cert.has_value() != key.has_value())
        throw Failure{"--cert and --key go together"};
    HttpServerOptions server;
    if (auto text = options.get("--connections-per-address")) {
        std::size_t count = 0;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), count);
        if (error != std::errc() || end != text->data() + text->size() || count < 1 ||
            count > 100'000)
            throw Failure{"--connections-per-address must be a number from 1 to 100000"};
        server.limits.connectionsPerAddress = count;
    }
    std::optional<boost::asio::ssl::context> tls;
    if (cert)
        tls.emplace(serverTlsContext(*cert, *key));
    std::optional<StaticSite> site;
    if (auto directory = options.get("--site")) {
        std::string reason;
        site = StaticSite::open(*directory, reason);
        if (!site)
            throw Failure{reason};
    }
    auto storage = openStorage(options.require("--db"));

    // Database calls wait on their own threads; a full queue answers 503 at once.
    WorkQueue work(8, 256);
    auto logMutex = std::make_shared<std::mutex>();
    server.work = &work;
    server.tls = tls ? &*tls : nullptr;
    server.log = [logMutex](const std::string& line) {
        std::lock_guard lock(*logMutex);
        std::cout << line << '\n' << std::flush;
    };
    server.describe = apiLogDetail;
    ApiOptions api;
    api.site = site ? &*site : nullptr;
    HttpServer http(apiRouter(*storage, api), server);
    // With port 0 the port in use is known only now; it is stored back so that the line below
    // prints it.
    listen.port = http.listen(listen.host, static_cast<unsigned short>(listen.port));
    http.stopOnSignals({SIGINT, SIGTERM});
    {
        std::lock_guard lock(*logMutex);
        std::cout << "listening on " << originText(listen, cert.has_value()) << std::endl;
    }
    http.run();
    // The database work shares the drain's time limit: a call still hanging then (a database
    // that stopped answering) is abandoned with the process rather than holding the exit.
    const auto deadline =
        http.stopBegan().value_or(std::chrono::steady_clock::now()) + server.limits.drainTimeout;
    // If the drain limit were 10 s and closing connections had used 4 s, the queue would get 6 s;
    // without a recorded stop it gets the whole limit from now.
    const bool finished = work.stop(deadline);
    std::lock_guard lock(*logMutex);
    if (!finished) {
        std::cout << "stopped, abandoning database work still under way" << std::endl;
        // Ends the process without running destructors or flushing streams, so threads still in a
        // database call keep the objects they use, and the message has to be flushed first.
        std::_Exit(0);
    }
    std::cout << "stopped" << std::endl;
    return 0;
}

}  // namespace tavrin::backend
