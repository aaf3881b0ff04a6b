/*
 * Runs the backend server from its command-line options until a signal stops it. Options, site,
 * storage and certificate are dealt with before the port is bound, so a mistake in them ends the
 * command with a Failure before it listens. The site and storage are declared ahead of the server
 * that refers to them, so they are destroyed after it. Stop signals are blocked before threads
 * start, and a separate thread turns them into a call to stop.
 */
#include <httplib.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "Api.h"
#include "Commands.h"
#include "Options.h"
#include "StaticSite.h"
#include "Storage.h"

namespace tavrin::backend {
namespace {

struct ListenAddress {
    std::string host;
    int port = 0;
};

// "HOST:PORT" or "[IPV6]:PORT"; port 0 takes any free port.
ListenAddress parseListen(const std::string& text) {
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8443"
    // gives "::1" and 8443. A colon in first place means that the host is missing.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw Failure{"--listen takes HOST:PORT, e.g. 127.0.0.1:8443"};
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto portText = text.substr(colon + 1);
    // The whole text must be a number in range: "80x" stops before its end, an empty port gives an
    // error code, and 70000 fails the range test.
    int port = -1;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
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
    Options options(arguments, {"--db", "--listen", "--cert", "--key", "--site"}, {},
                    "usage: tavrin-backend serve --db DB --listen HOST:PORT [--cert PEM --key "
                    "PEM] [--site DIR]");
    auto listen = parseListen(options.require("--listen"));
    const auto cert = options.get("--cert");
    const auto key = options.get("--key");
    if (cert.has_value() != key.has_value())
        throw Failure{"--cert and --key go together"};
    std::optional<StaticSite> site;
    if (auto directory = options.get("--site")) {
        std::string reason;
        site = StaticSite::open(*directory, reason);
        if (!site)
            throw Failure{reason};
    }
    auto storage = openStorage(options.require("--db"));

    std::unique_ptr<httplib::Server> server;
    if (cert) {
        auto secure = std::make_unique<httplib::SSLServer>(cert->c_str(), key->c_str());
        // The constructor does not report a bad certificate or key by itself; this is the check
        // for it.
        if (!secure->is_valid())
            throw Failure{"cannot use the certificate " + *cert + " with the key " + *key};
        // Has to happen while the pointer still has the SSL type, since the context is not part of
        // the plain Server interface used afterwards.
        SSL_CTX_set_min_proto_version(secure->ssl_context(), TLS1_2_VERSION);
        server = std::move(secure);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    configureServer(*server);

    auto logMutex = std::make_shared<std::mutex>();
    ApiOptions api;
    // Points into the local optional, which must not be reassigned while the server runs.
    api.site = site ? &*site : nullptr;
    // Request threads log concurrently; the lock keeps their lines from mixing with each other and
    // with the messages below.
    api.log = [logMutex](const std::string& line) {
        std::lock_guard lock(*logMutex);
        std::cout << line << std::endl;
    };
    installApi(*server, *storage, api);

    // The port the system picked is stored back, so the "listening on" line shows the real one
    // instead of 0.
    if (listen.port == 0) {
        listen.port = server->bind_to_any_port(listen.host);
        if (listen.port < 0)
            throw Failure{"cannot listen on " + listen.host};
    } else if (!server->bind_to_port(listen.host, listen.port)) {
        throw Failure{"cannot listen on " + originText(listen, cert.has_value())};
    }

    // SIGINT and SIGTERM end the server cleanly: every thread blocks them and one waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the signal mask, so this must come before the stopper and the request
    // threads are created. In a thread that did not block it, a signal would take its default
    // action and kill the process instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread stopper([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        server->stop();
    });

    {
        std::lock_guard lock(*logMutex);
        std::cout << "listening on " << originText(listen, cert.has_value()) << std::endl;
    }
    // Blocks here until the server is stopped or fails.
    const bool served = server->listen_after_bind();
    // Wakes the waiting thread when the server ended on its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // The thread uses local variables, and destroying an unjoined std::thread ends the process, so
    // the join also comes before the Failure below.
    stopper.join();
    if (!served)
        throw Failure{"the server stopped unexpectedly"};
    std::lock_guard lock(*logMutex);
    std::cout << "stopped" << std::endl;
    return 0;
}

}  // namespace tavrin::backend
