/*
 * Implements `tavrin config`, whose first argument selects one of three actions. check decodes a
 * file and prints it encoded again, tabs lists the tabs a file yields with their resolved
 * addresses, and fetch gets a configuration from a backend through ApiService while a run loop
 * turns. check and tabs share decodeFile, and check and fetch share printEncoded. Bad arguments
 * and failed steps throw Failure instead of returning a status.
 */
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "ports/memory/MemoryBundle.h"
#include "ports/memory/MemoryUserDefaults.h"
#include "ports/posix/CurlHttpClient.h"
#include "ports/posix/FileUserDefaults.h"
#include "ports/posix/RunLoop.h"
#include "src/networking/ApiService.h"
#include "src/networking/SameOriginRedirects.h"
#include "src/shell/NavigationPolicy.h"
#include "src/shell/ShellTabs.h"
#include "tools/tavrin/Commands.h"

namespace tavrin::tool {

using namespace tavrin::memory;
using namespace tavrin::posix;

namespace {

std::string readFile(std::string_view path) {
    // A directory opens as a stream that reads as empty, which would pass for an empty file.
    std::error_code error;
    // The error_code form does not throw, so a path that does not exist goes on to the open below
    // and gets the general message.
    if (std::filesystem::is_directory(path, error))
        throw Failure{"cannot read " + std::string(path) + ": it is a directory"};
    std::ifstream file{std::string(path), std::ios::binary};
    if (!file)
        throw Failure{"cannot read " + std::string(path)};
    std::ostringstream bytes;
    // For an empty file this sets the fail bit on bytes alone, so the test of file passes and an
    // empty string is returned.
    bytes << file.rdbuf();
    if (file.bad())
        throw Failure{"cannot read " + std::string(path)};
    return bytes.str();
}

AppConfig decodeFile(std::string_view path) {
    std::string reason;
    auto config = AppConfig::decode(readFile(path), &reason);
    if (!config)
        throw Failure{reason};
    return *config;
}

// Prints the value as decoded, not the text it came from, so check shows what the program made of
// the file.
void printEncoded(const AppConfig& config) {
    auto encoded = config.encode();
    if (!encoded)
        throw Failure{"the configuration has no JSON form"};
    std::cout << *encoded << '\n';
}

int check(Arguments arguments) {
    if (arguments.size() != 1)
        throw Failure{"usage: tavrin config check FILE"};
    printEncoded(decodeFile(arguments[0]));
    return 0;
}

int tabs(Arguments arguments) {
    if (arguments.size() != 1)
        throw Failure{"usage: tavrin config tabs FILE"};
    auto config = decodeFile(arguments[0]);
    NavigationPolicy policy(config.targetUrl);
    // The result of resolve is used without a test, so usable must give only tabs whose path
    // resolves against targetUrl.
    for (const auto& tab : ShellTabs::usable(config)) {
        std::cout << tab.label << '\t' << tab.icon << '\t' << tab.path << '\t'
                  << policy.resolve(tab.path)->text() << '\n';
    }
    std::cout << "home: " << (ShellTabs::rootAddress(config) ? ShellTabs::home(config) : "none")
              << '\n';
    return 0;
}

// An optional member tells an option that was not given from one given as an empty string. apiBase
// has no such mark, so parseFetchOptions tracks it with haveBase.
struct FetchOptions {
    std::string apiBase;
    std::optional<std::string> token;
    std::optional<std::string> caFile;
    std::optional<std::string> defaultsFile;
};

FetchOptions parseFetchOptions(Arguments arguments) {
    constexpr const char* form =
        "usage: tavrin config fetch --api-base URL --token TOKEN [--ca-file PEM] [--defaults FILE]";
    FetchOptions options;
    bool haveBase = false;
    // Arguments are read in pairs of name and value. A name without a value gives the usage
    // message, a repeated option keeps its last value, and a value is taken as it stands even when
    // it starts with "--".
    for (std::size_t index = 0; index < arguments.size(); index += 2) {
        if (index + 1 >= arguments.size())
            throw Failure{form};
        auto name = arguments[index];
        std::string value(arguments[index + 1]);
        if (name == "--api-base") {
            options.apiBase = value;
            haveBase = true;
        } else if (name == "--token") {
            options.token = value;
        } else if (name == "--ca-file") {
            options.caFile = value;
        } else if (name == "--defaults") {
            options.defaultsFile = value;
        } else {
            throw Failure{form};
        }
    }
    if (!haveBase || !options.token)
        throw Failure{form};
    // "-" reads the token from standard input, so that it need not stand in the process list.
    if (*options.token == "-") {
        std::string line;
        // Only the first line counts. A carriage return left by a CRLF ending is dropped, since it
        // would otherwise become part of the token; with no input the token is empty.
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        options.token = line;
    }
    return options;
}

// Call this only for an outcome that failed, because failure is dereferenced untested. Inside the
// function, Failure names the service's enumeration and hides the struct that commands throw.
std::string describe(const ApiService::FetchOutcome& outcome) {
    using Failure = ApiService::FetchFailure;
    switch (*outcome.failure) {
        case Failure::transport:
            return "transport error: " + outcome.detail;
        case Failure::status:
            return "status " + outcome.detail;
        case Failure::emptyBody:
            return "empty body";
        case Failure::notAConfiguration:
            return "not a configuration: " + outcome.detail;
        case Failure::siteNotSecure:
            return "site address not secure: \"" + outcome.detail + "\"";
    }
    return "failed";
}

int fetch(Arguments arguments) {
    auto options = parseFetchOptions(arguments);

    // The same pieces the app puts together: bundle values, user defaults, the one backend
    // session with its redirect rule, and the configuration service.
    MemoryBundle bundle;
    bundle.setInfoString("API_BASE_URL", options.apiBase);
    bundle.setInfoString("APP_TOKEN", *options.token);
    std::unique_ptr<UserDefaults> defaults;
    if (options.defaultsFile) {
        defaults = std::make_unique<FileUserDefaults>(*options.defaultsFile);
    } else {
        defaults = std::make_unique<MemoryUserDefaults>();
    }
    CurlHttpClient::Options sessionOptions;
    if (options.caFile)
        sessionOptions.extraCaFile = *options.caFile;
    RunLoop loop;
    auto session = std::make_shared<CurlHttpClient>(loop, std::make_shared<SameOriginRedirects>(),
                                                    sessionOptions);
    // Locals are destroyed in reverse order, so this handle on the service goes before the
    // session, loop, defaults and bundle it was created with.
    auto service = ApiService::create(bundle, *defaults, session);

    std::optional<ApiService::FetchOutcome> outcome;
    // The callback writes to locals by reference. That holds because this function stays in
    // loop.run until the callback quits the loop.
    auto start = service->fetchConfig([&](const ApiService::FetchOutcome& result) {
        outcome = result;
        loop.quit();
    });
    // A refused start throws here instead of entering loop.run, because the callback holds this
    // function's only call to quit.
    switch (start) {
        case ApiService::FetchStart::tokenNotConfigured:
            throw Failure{"token not configured"};
        case ApiService::FetchStart::noBaseAddress:
            throw Failure{"no valid base address"};
        case ApiService::FetchStart::alreadyFetching:
        case ApiService::FetchStart::started:
            break;
    }
    loop.run();
    // The loop may also end without a result, so outcome is tested before it is dereferenced.
    if (!outcome)
        throw Failure{"the request did not end"};
    if (!outcome->succeeded())
        throw Failure{describe(*outcome)};
    printEncoded(service->appConfig.get());
    return 0;
}

}  // namespace

int configCommand(Arguments arguments) {
    auto verb = arguments.empty() ? std::string_view() : arguments[0];
    // subspan(1) is undefined on an empty span, hence the 0. An empty verb then matches nothing
    // and ends in the usage message.
    auto rest = arguments.subspan(arguments.empty() ? 0 : 1);
    if (verb == "check")
        return check(rest);
    if (verb == "tabs")
        return tabs(rest);
    if (verb == "fetch")
        return fetch(rest);
    throw Failure{"usage: tavrin config check|tabs|fetch ..."};
}

}  // namespace tavrin::tool
