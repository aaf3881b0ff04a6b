/*
 * Entry point of the command-line tool: the first argument picks a command, which gets the
 * remaining arguments and whose return value becomes the exit status. Exceptions that a command
 * lets out are caught here and printed as one error on standard error, with exit status 1.
 */
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "backend/Commands.h"
#include "backend/Options.h"
#include "backend/Storage.h"
#include "src/base/Text.h"

namespace {

constexpr const char* usage =
    "usage:\n"
    "  tavrin-backend serve --db DB --listen HOST:PORT [--cert PEM --key PEM] [--site DIR]\n"
    "  tavrin-backend app add --db DB --token TOKEN --config FILE\n"
    "  tavrin-backend app set-config --db DB --token TOKEN --config FILE\n"
    "  tavrin-backend app list --db DB\n"
    "  tavrin-backend devices list --db DB --token TOKEN [--user-id U] [--tag X]\n"
    "  tavrin-backend push send --db DB --token TOKEN (--user-id U | --tag X | --all)\n"
    "                 --title TEXT --body TEXT [--url PATH] [--ca-file PEM] [--concurrency N]\n"
    "                 [--timeout SECONDS] [--allow-private-endpoints]\n"
    "DB is an SQLite database file (created when missing) or a postgresql:// URI.\n"
    "--token - reads the token from standard input.\n";

// Flushes standard output first, so that results already printed come before the error when both
// streams go to the same place. Returns 1 so that callers can write return fail(...).
int fail(std::string_view message) {
    std::cout.flush();
    std::cerr << "error: " << tavrin::oneLine(message) << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    // The empty test must come first, since arguments[0] does not exist then. Usage counts as an
    // error (1) when nothing was given and as success (0) when asked for.
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
        std::cout << usage;
        return arguments.empty() ? 1 : 0;
    }
    // A peer that hangs up while TLS writes to it must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    using namespace tavrin::backend;

    try {
        // The size is at least 1 here, so the subtraction cannot wrap; with the command alone,
        // rest is empty.
        Arguments rest(arguments.data() + 1, arguments.size() - 1);
        if (arguments[0] == "serve")
            return serveCommand(rest);
        if (arguments[0] == "app")
            return appCommand(rest);
        if (arguments[0] == "devices")
            return devicesCommand(rest);
        if (arguments[0] == "push")
            return pushCommand(rest);
        return fail("unknown command \"" + std::string(arguments[0]) + "\" (try --help)");
    } catch (const Failure& failure) {
        return fail(failure.message);
    } catch (const StorageError& error) {
        return fail(error.what());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
