/*
 * Runs the operator's app, devices and push commands against the database and prints the results
 * on standard output. Each public command hands its arguments to dispatch, which picks a function
 * by the first word and passes on the rest. That function parses its options, turns the token into
 * a digest and uses the digest for its storage calls on one app. Problems leave as Failure
 * exceptions, so a command that returns normally returns 0. Token and configuration file are read
 * before the database is opened, so a bad one is refused without opening it.
 */
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "backend/AppToken.h"
#include "backend/Commands.h"
#include "backend/Options.h"
#include "backend/PushDelivery.h"
#include "backend/Storage.h"
#include "backend/Validation.h"
#include "src/config/AppConfig.h"
#include "src/protocol/BackendApi.h"
#include "src/protocol/PushMessage.h"
#include "src/shell/NavigationPolicy.h"

namespace tavrin::backend {
namespace {

using nlohmann::json;
using protocol::PushMessage;
namespace field = protocol::field;

// Applies to new tokens only: commands that look up an existing app take the token without this
// limit. 1024 bytes pass, 1025 are refused.
constexpr std::size_t maximumTokenBytes = 1024;

// An indent of -1 keeps the object on a single line, so each output line is one complete JSON
// value. Bytes that are not UTF-8 become replacement characters; the default handler would throw
// on them.
std::string dumpLine(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Failure{"cannot read " + path};
    std::ostringstream bytes;
    // An empty file gives an empty string: inserting no characters sets failbit on bytes, which
    // nothing here looks at.
    bytes << file.rdbuf();
    if (file.bad())
        throw Failure{"cannot read " + path};
    return bytes.str();
}

// A configuration document the app can use, or a failure with the app's own reason.
std::string usableConfig(const std::string& path) {
    auto document = readFile(path);
    if (auto problem = configProblem(document))
        throw Failure{path + ": " + *problem};
    return document;
}

// A token as the app can send it in its token header.
std::string newAppToken(const Options& options) {
    auto token = appToken(options);
    // The server reads at most 16 KiB of headers in all; a token this long always fits.
    if (token.size() > maximumTokenBytes)
        throw Failure{"the app token must be at most " + std::to_string(maximumTokenBytes) +
                      " bytes"};
    if (token == protocol::missingToken)
        throw Failure{"\"" + std::string(protocol::missingToken) +
                      "\" means \"no token\" to the app, which then never calls"};
    for (char character : token) {
        // Where char is signed, a byte such as 0xC3 would be negative and compare below 0x20, so a
        // token with UTF-8 text would be refused as holding control characters.
        auto c = static_cast<unsigned char>(character);
        if (c < 0x20 || c == 0x7F)
            throw Failure{"the app token must not hold control characters"};
    }
    // HTTP strips spaces around a header value, so such a token would arrive shortened and give a
    // different digest.
    if (token.front() == ' ' || token.back() == ' ')
        throw Failure{"the app token must not start or end with a space"};
    // The server's HTTP library reads "%41" in a header value as "A": such a token could never
    // be matched as sent.
    if (token.find('%') != std::string::npos)
        throw Failure{"the app token must not hold \"%\""};
    return token;
}

// A document that does not decode gives an empty string rather than a failure, so app list still
// prints that app, with an empty targetUrl.
std::string siteOf(const std::string& config) {
    auto decoded = AppConfig::decode(config);
    return decoded ? decoded->targetUrl : "";
}

json deviceJson(const Device& device) {
    // A device as it registered.
    json object{{field::deviceToken, device.deviceToken}, {field::platform, device.platform}};
    // Absent identity fields are left out rather than written as null: a device with none of them
    // prints just its token and platform.
    if (device.userId)
        object[field::userId] = *device.userId;
    if (device.userEmail)
        object[field::userEmail] = *device.userEmail;
    if (device.userName)
        object[field::userName] = *device.userName;
    if (device.userTags)
        object[field::userTags] = *device.userTags;
    return object;
}

int appAdd(Arguments arguments) {
    Options options(arguments, {"--db", "--token", "--config"}, {},
                    "usage: tavrin-backend app add --db DB --token TOKEN --config FILE");
    auto token = newAppToken(options);
    auto config = usableConfig(options.require("--config"));
    auto storage = openStorage(options.require("--db"));
    const auto digest = tokenDigest(token);
    if (!storage->addApp(digest, config))
        throw Failure{"an app with this token exists already (app set-config changes it)"};
    // The fingerprint is the same one app list prints, so the operator can find the app there
    // without the token being shown.
    std::cout << "added " << tokenFingerprint(digest) << " for " << siteOf(config) << '\n';
    return 0;
}

int appSetConfig(Arguments arguments) {
    Options options(arguments, {"--db", "--token", "--config"}, {},
                    "usage: tavrin-backend app set-config --db DB --token TOKEN --config FILE");
    // The rules of newAppToken are not applied here: the token only has to match an existing app,
    // and setConfig reports when it does not.
    auto token = appToken(options);
    auto config = usableConfig(options.require("--config"));
    auto storage = openStorage(options.require("--db"), false);
    const auto digest = tokenDigest(token);
    if (!storage->setConfig(digest, config))
        throw Failure{"no app has this token"};
    std::cout << "updated " << tokenFingerprint(digest) << " for " << siteOf(config) << '\n';
    return 0;
}

int appList(Arguments arguments) {
    Options options(arguments, {"--db"}, {}, "usage: tavrin-backend app list --db DB");
    auto storage = openStorage(options.require("--db"), false);
    for (const auto& app : storage->apps()) {
        std::cout << dumpLine({{"app", tokenFingerprint(app.tokenDigest)},
                               {"targetUrl", siteOf(app.config)},
                               {"devices", app.devices}})
                  << '\n';
    }
    return 0;
}

int devicesList(Arguments arguments) {
    Options options(arguments, {"--db", "--token", "--user-id", "--tag"}, {},
                    "usage: tavrin-backend devices list --db DB --token TOKEN [--user-id U] "
                    "[--tag X]");
    auto token = appToken(options);
    auto storage = openStorage(options.require("--db"), false);
    const auto digest = tokenDigest(token);
    // Tells an unknown token from an app without matching devices: the first is a failure, the
    // second prints nothing and returns 0.
    if (!storage->config(digest))
        throw Failure{"no app has this token"};
    // Unlike push send, this accepts both filters at once or neither; an option that was not given
    // leaves its part of the filter empty.
    for (const auto& device :
         storage->devices(digest, DeviceFilter{options.get("--user-id"), options.get("--tag")})) {
        std::cout << dumpLine(deviceJson(device)) << '\n';
    }
    return 0;
}

std::size_t number(const std::string& text, const char* option, std::size_t most) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parse must use up the whole text: "8x" yields 8 but stops early and is refused. An empty
    // text, "+5", "-1" and " 5" do not parse at all, and a value too large for size_t sets error.
    // With most at 256, "256" passes while "0" and "257" do not.
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > most)
        throw Failure{std::string(option) + " must be a number from 1 to " + std::to_string(most)};
    return value;
}

int pushSend(Arguments arguments) {
    Options options(arguments,
                    {"--db", "--token", "--user-id", "--tag", "--title", "--body", "--url",
                     "--ca-file", "--concurrency", "--timeout"},
                    {"--all", "--allow-private-endpoints"},
                    "usage: tavrin-backend push send --db DB --token TOKEN (--user-id U | --tag X "
                    "| --all) --title TEXT --body TEXT [--url PATH] [--ca-file PEM] "
                    "[--concurrency N] [--timeout SECONDS] [--allow-private-endpoints]");
    const int audiences = (options.get("--user-id") ? 1 : 0) + (options.get("--tag") ? 1 : 0) +
                          (options.flag("--all") ? 1 : 0);
    // Exactly one audience must be named. None gives 0, so a forgotten filter never turns into a
    // push to everyone; "--user-id U --all" gives 2 and is refused as ambiguous.
    if (audiences != 1)
        throw Failure{options.usage()};
    auto token = appToken(options);
    PushMessage message{options.require("--title"), options.require("--body"), std::nullopt};
    DeliveryOptions delivery;
    delivery.allowPrivateEndpoints = options.flag("--allow-private-endpoints");
    delivery.caFile = options.get("--ca-file");
    // Without --concurrency or --timeout, the defaults of DeliveryOptions stay in force.
    if (auto concurrency = options.get("--concurrency"))
        delivery.concurrency = number(*concurrency, "--concurrency", 256);
    if (auto timeout = options.get("--timeout")) {
        // The whole of one delivery, from the name lookup to the answer.
        delivery.deadline = std::chrono::seconds(number(*timeout, "--timeout", 300));
        delivery.connectTimeout = std::min(delivery.connectTimeout, delivery.deadline);
    }

    auto storage = openStorage(options.require("--db"), false);
    const auto digest = tokenDigest(token);
    auto config = storage->config(digest);
    if (!config)
        throw Failure{"no app has this token"};
    if (auto path = options.get("--url")) {
        // A tapped notification opens only addresses on the site; say so now, not on the device.
        const auto site = siteOf(*config);
        auto address = NavigationPolicy(site).resolve(*path);
        if (!address)
            throw Failure{"--url \"" + *path + "\" is not an address on the site " + site};
        // The message carries the resolved address, not the argument as it was typed.
        message.url = address->text();
    }

    // --all is not passed on as such: it leaves both parts of the filter empty.
    auto devices =
        storage->devices(digest, DeviceFilter{options.get("--user-id"), options.get("--tag")});
    // The message is encoded once for all devices. Every result is in before the first line is
    // printed or a device is removed.
    auto results = deliverPush(devices, message.encode(), delivery);
    std::size_t delivered = 0, removed = 0, failed = 0, skipped = 0;
    for (const auto& result : results) {
        json line{{"device_token", result.deviceToken}, {"result", outcomeName(result.outcome)}};
        if (result.status != 0)
            line["status"] = result.status;
        if (!result.detail.empty())
            line["detail"] = result.detail;
        // There is no default case, so an outcome added later would be printed but counted in no
        // total until it gets a case here.
        switch (result.outcome) {
            case DeliveryResult::Outcome::delivered:
                ++delivered;
                break;
            case DeliveryResult::Outcome::gone:
                // Dropped from storage so that later pushes no longer select it. This counts as
                // removed, not as failed.
                storage->removeDevice(digest, result.deviceToken);
                ++removed;
                break;
            case DeliveryResult::Outcome::failed:
                ++failed;
                break;
            case DeliveryResult::Outcome::unsupported:
                ++skipped;
                break;
        }
        std::cout << dumpLine(line) << '\n';
    }
    std::cout << dumpLine({{"delivered", delivered},
                           {"removed", removed},
                           {"failed", failed},
                           {"skipped", skipped}})
              << '\n';
    // Checked after the summary so that a partial failure still leaves the full output. With 3
    // delivered, 1 gone and 1 failed, the summary is printed and then "1 of 5 deliveries failed"
    // is thrown. Removed and skipped devices alone do not fail the command.
    if (failed > 0) {
        throw Failure{std::to_string(failed) + " of " + std::to_string(results.size()) +
                      " deliveries failed"};
    }
    return 0;
}

// The chosen function gets the arguments without the verb, so its options start at index 0. A
// missing verb and an unknown one both end in the usage failure.
int dispatch(Arguments arguments, const char* usage,
             std::initializer_list<std::pair<const char*, int (*)(Arguments)>> verbs) {
    if (!arguments.empty()) {
        for (const auto& [verb, run] : verbs) {
            if (arguments[0] == verb)
                return run(arguments.subspan(1));
        }
    }
    throw Failure{usage};
}

}  // namespace

int appCommand(Arguments arguments) {
    return dispatch(arguments, "usage: tavrin-backend app add|set-config|list ...",
                    {{"add", appAdd}, {"set-config", appSetConfig}, {"list", appList}});
}

int devicesCommand(Arguments arguments) {
    return dispatch(arguments, "usage: tavrin-backend devices list ...", {{"list", devicesList}});
}

int pushCommand(Arguments arguments) {
    return dispatch(arguments, "usage: tavrin-backend push send ...", {{"send", pushSend}});
}

}  // namespace tavrin::backend
