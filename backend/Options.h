#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::backend {

// A command's failure: main prints "error: " and the message as one line and exits 1.
struct Failure {
    std::string message;
};

// "--name value" options and "--flag" switches of one command, checked against what the command
// takes; anything else fails with the command's usage.
class Options {
public:
    Options(std::span<const std::string_view> arguments, std::initializer_list<const char*> valued,
            std::initializer_list<const char*> flags, std::string usage);

    std::optional<std::string> get(const std::string& name) const;
    // The value, or a failure with the usage when it is missing.
    std::string require(const std::string& name) const;
    bool flag(const std::string& name) const { return flags_.count(name) != 0; }
    const std::string& usage() const { return usage_; }

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
    std::string usage_;
};

// The app token of a command: "--token -" reads it from the first line of standard input, so
// that it need not stand in the process list.
std::string appToken(const Options& options);

}  // namespace tavrin::backend
