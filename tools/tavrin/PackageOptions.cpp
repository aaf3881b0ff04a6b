/*
 * Holds what the packagers share: reading their command line, choosing the build time and putting
 * a finished file in its place. Problems are reported by throwing Failure, so a caller that gets a
 * value back needs no further check of it.
 */
#include "tools/tavrin/PackageOptions.h"

#include <cstdlib>
#include <filesystem>

namespace tavrin::tool {

PackageOptions PackageOptions::parse(Arguments arguments, const std::string& usage,
                                     std::initializer_list<const char*> allowed) {
    PackageOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string argument(arguments[index]);
        if (!argument.starts_with("--")) {
            if (!options.bundle.empty())
                throw Failure{usage};
            options.bundle = argument;
            continue;
        }
        // An option takes the next argument whatever it looks like, so in "--out --x" the folder
        // is "--x".
        if (index + 1 >= arguments.size())
            throw Failure{"option " + argument + " needs a value"};
        const std::string value(arguments[++index]);
        if (argument == "--out") {
            if (!options.out.empty())
                throw Failure{"option --out given twice"};
            options.out = value;
            continue;
        }
        bool known = false;
        for (const char* name : allowed)
            known = known || argument == name;
        if (!known)
            throw Failure{"unknown option " + argument + " (" + usage + ")"};
        // emplace leaves an existing entry alone and reports false, which is how a repeated option
        // is noticed.
        if (!options.values.emplace(argument, value).second)
            throw Failure{"option " + argument + " given twice"};
    }
    if (options.bundle.empty() || options.out.empty())
        throw Failure{usage};
    return options;
}

std::time_t sourceDateEpoch() {
    // An empty variable counts as unset and gives the current time.
    if (const char* text = std::getenv("SOURCE_DATE_EPOCH"); text && *text) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        // end stops at the first character that is not part of the number, so "12x" is refused
        // rather than read as 12.
        if (*end != '\0' || value < 0)
            throw Failure{"SOURCE_DATE_EPOCH is not a number of seconds"};
        return static_cast<std::time_t>(value);
    }
    return std::time(nullptr);
}

std::string placeOutput(const std::string& file, const std::string& folder,
                        const std::string& name) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error))
        throw Failure{"cannot make the folder " + folder};
    const auto target = std::filesystem::absolute(std::filesystem::path(folder) / name, error);
    // The partial file sits in the target folder because a rename replaces its target in one step
    // only within one filesystem, and the source file may be on another. For app.json it is
    // .app.json.partial.
    const auto partial = target.parent_path() / ("." + name + ".partial");
    std::filesystem::copy_file(file, partial, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (!error)
        std::filesystem::rename(partial, target, error);
    if (error) {
        // This call overwrites error, which no longer matters as the failure is thrown either way.
        std::filesystem::remove(partial, error);
        throw Failure{"cannot write " + target.string()};
    }
    return target.string();
}

}  // namespace tavrin::tool
