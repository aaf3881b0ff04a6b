/*
 * Runs one command group per call: the first argument picks the group, the remaining ones are
 * handed to it, and its return value becomes the exit status. Errors travel as exceptions up to
 * main, which writes them to stderr and returns 1, so stdout carries only regular output and the
 * usage text.
 */
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "src/base/Text.h"
#include "tools/tavrin/Commands.h"

namespace {

constexpr const char* usage =
    "usage:\n"
    "  tavrin config check FILE\n"
    "  tavrin config tabs FILE\n"
    "  tavrin config fetch --api-base URL --token TOKEN [--ca-file PEM] [--defaults FILE]\n"
    "  tavrin url resolve BASE ADDRESS\n"
    "  tavrin url internal BASE URL\n"
    "  tavrin url external URL\n"
    "  tavrin url path ADDRESS\n"
    "  tavrin color TEXT\n"
    "  tavrin app new URL --out DIR [--id ID] [--name NAME] [--icon FILE] [--backend URL]\n"
    "                 [--token -] [--version VERSION] [--ca-file PEM] [--force]\n"
    "  tavrin app check BUNDLE\n"
    "  tavrin app refresh BUNDLE [--name NAME] [--ca-file PEM] [--accept-identity-change]\n"
    "  tavrin package deb BUNDLE --out DIR [--maintainer \"NAME <MAIL>\"] [--license SPDX]\n"
    "  tavrin package flatpak BUNDLE --out DIR [--shell-git URL] [--shell-commit SHA]\n";

}  // namespace

int main(int argc, char** argv) {
    // The views point into argv, which lasts for the whole run, so nothing is copied; argv[0] is
    // left out.
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
        std::cout << usage;
        // A bare call shows the same text as --help but counts as a failure, so a script that lost
        // its arguments notices.
        return arguments.empty() ? 1 : 0;
    }
    try {
        // The subtraction cannot wrap, as an empty list has returned above; "tavrin color" alone
        // gives a count of 0.
        tavrin::tool::Arguments rest(arguments.data() + 1, arguments.size() - 1);
        if (arguments[0] == "config")
            return tavrin::tool::configCommand(rest);
        if (arguments[0] == "url")
            return tavrin::tool::urlCommand(rest);
        if (arguments[0] == "color")
            return tavrin::tool::colorCommand(rest);
        if (arguments[0] == "app")
            return tavrin::tool::appCommand(rest);
        if (arguments[0] == "package")
            return tavrin::tool::packageCommand(rest);
        // Thrown inside the try, so it ends in the handler just below like a command's own
        // Failure.
        throw tavrin::tool::Failure{"unknown command \"" + std::string(arguments[0]) +
                                    "\" (try --help)"};
    } catch (const tavrin::tool::Failure& failure) {
        // Puts output already written ahead of the error line when both streams share a terminal.
        std::cout.flush();
        std::cerr << "error: " << tavrin::oneLine(failure.message) << '\n';
        return 1;
    } catch (const std::exception& failure) {
        // A library failure that no command foresaw (out of memory, say) still ends as one
        // error line and status 1 rather than an abort.
        std::cout.flush();
        std::cerr << "error: " << tavrin::oneLine(failure.what()) << '\n';
        return 1;
    }
}
