#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavrin::tool {

using Arguments = std::span<const std::string_view>;

// A command's failure: main prints "error: " and the message as one line, and exits 1.
struct Failure {
    std::string message;
};

// Each command prints its result on standard output and returns the exit status, or throws
// Failure.
int configCommand(Arguments arguments);
int urlCommand(Arguments arguments);
int colorCommand(Arguments arguments);
int appCommand(Arguments arguments);
int packageCommand(Arguments arguments);

}  // namespace tavrin::tool
