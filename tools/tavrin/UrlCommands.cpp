/*
 * Answers single questions about addresses and colours on the command line: the arguments go to
 * NavigationPolicy, Url or Color, and the answer is printed as one line. Wrong usage throws a
 * Failure that carries the expected form.
 */
#include <iostream>

#include "src/config/Color.h"
#include "src/shell/NavigationPolicy.h"
#include "tools/tavrin/Commands.h"

namespace tavrin::tool {
namespace {

void expectCount(Arguments arguments, std::size_t count, const char* form) {
    if (arguments.size() != count)
        throw Failure{std::string("usage: tavrin ") + form};
}

const char* truth(bool value) {
    return value ? "true" : "false";
}

}  // namespace

int urlCommand(Arguments arguments) {
    auto verb = arguments.empty() ? std::string_view() : arguments[0];
    // Taking subspan(1) of an empty span is undefined, hence the 0; the empty verb then matches
    // nothing and ends at the usage text.
    auto rest = arguments.subspan(arguments.empty() ? 0 : 1);
    if (verb == "resolve") {
        expectCount(rest, 2, "url resolve BASE ADDRESS");
        auto resolved = NavigationPolicy(rest[0]).resolve(rest[1]);
        if (!resolved)
            throw Failure{"the address is not inside the site"};
        std::cout << resolved->text() << '\n';
        return 0;
    }
    if (verb == "internal") {
        expectCount(rest, 2, "url internal BASE URL");
        auto url = Url::parse(rest[1]);
        // Text that does not parse as a URL prints false, and the return value is 0 for either
        // answer.
        std::cout << truth(url && NavigationPolicy(rest[0]).isInternal(*url)) << '\n';
        return 0;
    }
    if (verb == "external") {
        expectCount(rest, 1, "url external URL");
        auto url = Url::parse(rest[0]);
        std::cout << truth(url && NavigationPolicy::externalAllowed(*url)) << '\n';
        return 0;
    }
    if (verb == "path") {
        expectCount(rest, 1, "url path ADDRESS");
        std::cout << NavigationPolicy::path(rest[0]) << '\n';
        return 0;
    }
    throw Failure{"usage: tavrin url resolve|internal|external|path ..."};
}

int colorCommand(Arguments arguments) {
    expectCount(arguments, 1, "color TEXT");
    auto color = Color::hex(arguments[0]);
    // Converted to int so that a channel of a character type prints as a number.
    std::cout << int{color.red} << ' ' << int{color.green} << ' ' << int{color.blue} << ' '
              << int{color.alpha} << '\n';
    return 0;
}

}  // namespace tavrin::tool
