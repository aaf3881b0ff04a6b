/*
 * Sorts a command's arguments into valued options and flags once, at construction, and answers
 * later lookups from the result. A malformed command line and a missing required option both end
 * in a Failure carrying the same usage text. The app token is looked up the same way, with
 * standard input as a second source.
 */
#include "backend/Options.h"

#include <algorithm>
#include <iostream>

namespace tavrin::backend {

Options::Options(std::span<const std::string_view> arguments,
                 std::initializer_list<const char*> valued,
                 std::initializer_list<const char*> flags, std::string usage)
    : usage_(std::move(usage)) {
    auto among = [](std::initializer_list<const char*> names, std::string_view name) {
        return std::any_of(names.begin(), names.end(),
                           [name](const char* known) { return name == known; });
    };
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string name(arguments[index]);
        if (among(flags, name)) {
            flags_.insert(name);
        } else if (among(valued, name) && index + 1 < arguments.size() &&
                   values_.count(name) == 0) {
            // The value is consumed whatever it looks like: in "--db --site x", --db gets "--site"
            // and x is then refused as an unknown name.
            values_[name] = std::string(arguments[++index]);
        } else {
            throw Failure{usage_};
        }
    }
}

std::optional<std::string> Options::get(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::string Options::require(const std::string& name) const {
    auto value = get(name);
    if (!value)
        throw Failure{usage_};
    return *value;
}

std::string appToken(const Options& options) {
    auto token = options.require("--token");
    if (token == "-") {
        token.clear();
        std::getline(std::cin, token);
        // getline drops only the newline, so a line ending in CRLF would leave the \r in the
        // token.
        if (!token.empty() && token.back() == '\r')
            token.pop_back();
    }
    if (token.empty())
        throw Failure{"the app token is empty"};
    return token;
}

}  // namespace tavrin::backend
