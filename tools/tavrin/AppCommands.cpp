/*
 * Makes, refreshes and checks app bundles from the command line. appCommand() picks the action by
 * its first word; new and refresh test their arguments and local files before readSite() is
 * called, then fill a StagedFolder and commit it once it is complete. The reading of the site
 * feeds the configuration, the assets, app.json and the printed lines alike, so these agree with
 * each other. Problems are thrown as Failure, and the decisions are printed only after the commit,
 * so seeing them means the bundle is in place.
 */
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "src/base/Text.h"
#include "src/config/AppConfig.h"
#include "tools/tavrin/AppBundle.h"
#include "tools/tavrin/AppCheck.h"
#include "tools/tavrin/AppId.h"
#include "tools/tavrin/Commands.h"
#include "tools/tavrin/SiteReader.h"

namespace tavrin::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Doubles as the message of the Failure thrown for a malformed command line.
constexpr const char* newForm =
    "usage: tavrin app new URL --out DIR [--id ID] [--name NAME] [--icon FILE] [--backend URL] "
    "[--token -] [--version VERSION] [--ca-file PEM] [--force]";
constexpr const char* refreshForm =
    "usage: tavrin app refresh BUNDLE [--name NAME] [--ca-file PEM] [--accept-identity-change]";

// Options of the form --name VALUE and bare --flag, after one positional argument.
struct ParsedArguments {
    std::string positional;
    // Keys keep their dashes, as in "--out", and value() must be asked for them in that form.
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
};

// For "URL --out shop --force" the first argument becomes the positional one, "--out" takes "shop"
// and skips it, and "--force" goes into the flags. An unknown option, a second positional argument
// or a missing one throws the usage form.
ParsedArguments parseArguments(Arguments arguments, const std::set<std::string>& valueNames,
                               const std::set<std::string>& flagNames, const char* form) {
    ParsedArguments parsed;
    bool havePositional = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string argument(arguments[index]);
        // An option with a value takes the next argument whatever it looks like, which lets
        // "--token -" through and makes "--name --force" a name. Giving such an option twice is
        // refused; a repeated flag changes nothing.
        if (valueNames.contains(argument)) {
            if (index + 1 >= arguments.size() || parsed.values.contains(argument))
                throw Failure{form};
            parsed.values[argument] = arguments[++index];
        } else if (flagNames.contains(argument)) {
            parsed.flags.insert(argument);
        } else if (!argument.starts_with("--") && !havePositional) {
            parsed.positional = argument;
            havePositional = true;
        } else {
            throw Failure{form};
        }
    }
    if (!havePositional)
        throw Failure{form};
    return parsed;
}

// An option given as an empty string is present, not absent, so callers that need text test for
// emptiness too.
std::optional<std::string> value(const ParsedArguments& parsed, const std::string& name) {
    auto found = parsed.values.find(name);
    if (found == parsed.values.end())
        return std::nullopt;
    return found->second;
}

// The second argument is only the wording for the message, such as "the backend address".
Url httpsAddress(const std::string& text, const std::string& what) {
    auto url = Url::parse(text);
    if (!url || !isHttpsAddress(*url))
        throw Failure{what + " \"" + text + "\" is not an https address"};
    return *url;
}

// The token from standard input, held to what the backend accepts and the app can send.
std::string tokenFromInput() {
    std::string token;
    std::getline(std::cin, token);
    // getline stops at the line feed, so input with Windows line ends still has its carriage
    // return here. Only the first line is used.
    if (!token.empty() && token.back() == '\r')
        token.pop_back();
    if (token.empty())
        throw Failure{"no token on standard input"};
    for (char c : token) {
        // Where char is signed, the bytes of a non-ASCII character are negative and would count as
        // below 0x20 without the cast.
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f')
            throw Failure{"the token must not hold control characters"};
    }
    if (token.front() == ' ' || token.back() == ' ')
        throw Failure{"the token must not start or end with a space"};
    if (token.find('%') != std::string::npos)
        throw Failure{"the token must not hold \"%\""};
    // checkBundle() would report these two values as faults in the finished bundle; refusing them
    // here ends the run before the site is read.
    if (token == "missing_appid" || token == demoToken)
        throw Failure{"the token is a reserved value: give the app a token of its own"};
    return token;
}

// Quoted for a POSIX shell: one word whatever the text.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// One key, a tab and the text: a script can split the output at the first tab. Keys such as
// "shortcut" and "note" may repeat.
void printLine(const std::string& key, const std::string& text) {
    std::cout << key << '\t' << oneLine(text) << '\n';
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string result;
    for (const auto& item : items)
        result += (result.empty() ? "" : separator) + item;
    return result;
}

// Shared by new and refresh. The target address is derived from the start address in the same way
// as in configFor(), so what is printed is what the configuration holds.
void printDecisions(const SiteReading& reading, const std::string& appId) {
    const auto& app = reading.app;
    printLine("id", appId);
    printLine("name", app.name);
    printLine("shortName", app.shortName);
    printLine("summary", app.summary);
    printLine("startUrl", app.startUrl.text());
    printLine("targetUrl", siteAddress(app.startUrl));
    printLine("primaryColor", app.themeColor);
    printLine("secondaryColor", app.backgroundColor);
    printLine("orientation", app.orientation);
    printLine("categories", joined(app.categories, ";"));
    for (const auto& shortcut : app.shortcuts)
        printLine("shortcut", shortcut.name + " " + shortcut.url.text());
    printLine("manifest", reading.manifest ? reading.manifest->address.text() : "none");
    // An icon without a size in pixels is shown as scalable.
    printLine("icon", reading.icon.source + " (" +
                          (reading.icon.icon.size ? std::to_string(*reading.icon.icon.size) + " px"
                                                  : std::string("scalable")) +
                          ")");
}

void printNotes(const std::vector<std::string>& notes) {
    for (const auto& note : notes)
        printLine("note", note);
}

// What is stored here is what a later refresh compares: identityChanges() reads the name, the
// short name and the icon's digest back from app.json.
AppRecord recordOf(const SiteReading& reading) {
    AppRecord record;
    const auto& app = reading.app;
    record.name = app.name;
    record.shortName = app.shortName;
    record.summary = app.summary;
    record.description = app.description;
    record.categories = app.categories;
    for (const auto& shortcut : app.shortcuts)
        record.shortcuts.push_back({shortcut.name, shortcut.url.text()});
    if (reading.manifest)
        record.manifestUrl = reading.manifest->address.text();
    // The path must match the name writeAssets() gives the file: extension "png" means
    // assets/AppIcon.png. checkBundle() opens the icon through this path.
    record.icon = {"assets/AppIcon." + reading.icon.icon.extension, reading.icon.source,
                   reading.icon.sha256};
    return record;
}

// The configuration as the site describes it, over what the bundle had: tabs, switches and
// everything else the owner set stay.
AppConfig configFor(const SiteReading& reading, AppConfig config) {
    // The parameter is a copy, so the caller's configuration stays as it was. newApp() passes a
    // nearly default one, refreshApp() the one decoded from the bundle.
    config.targetUrl = siteAddress(reading.app.startUrl);
    config.startUrl = reading.app.startUrl.text();
    config.primaryColor = reading.app.themeColor;
    config.secondaryColor = reading.app.backgroundColor;
    config.features.screenOrientation = reading.app.orientation;
    return config;
}

void writeConfig(const fs::path& folder, const AppConfig& config) {
    auto encoded = config.encode();
    if (!encoded)
        throw Failure{"the configuration has no JSON form"};
    writeFile(folder / "bundled-config.json", prettyJson(*encoded));
}

// The icon, the launch logo (the same picture) and the launch background colour.
void writeAssets(const fs::path& folder, const SiteReading& reading) {
    auto assets = folder / "assets";
    std::error_code error;
    // The error is not looked at, because the writes below throw if the folder is not there.
    fs::create_directories(assets, error);
    // The new icon may have another extension than the last one. Without this, a site that moved
    // from SVG to PNG would leave the old LaunchLogo.svg beside the new LaunchLogo.png.
    for (const auto* extension : {"svg", "png", "jpg"}) {
        fs::remove(assets / (std::string("AppIcon.") + extension), error);
        fs::remove(assets / (std::string("LaunchLogo.") + extension), error);
    }
    const auto& icon = reading.icon.icon;
    writeFile(assets / ("AppIcon." + icon.extension), icon.bytes);
    writeFile(assets / ("LaunchLogo." + icon.extension), icon.bytes);
    writeFile(assets / "colors.json",
              prettyJson(Json{{"LaunchBackgroundColor", reading.app.backgroundColor}}.dump()));
}

// Runs the same checks as "app check" on the staged folder. It has to come before commit(), so
// that a bundle with faults is thrown away and the destination stays as it was.
void failOnFaults(const fs::path& folder) {
    auto faults = checkBundle(folder);
    if (!faults.empty())
        throw Failure{"the bundle made is not usable: " + faults.front()};
}

int newApp(Arguments arguments) {
    auto parsed = parseArguments(
        arguments,
        {"--out", "--id", "--name", "--icon", "--backend", "--token", "--version", "--ca-file"},
        {"--force"}, newForm);
    auto address = httpsAddress(parsed.positional, "the site address");
    auto out = value(parsed, "--out");
    if (!out || out->empty())
        throw Failure{newForm};
    // Made absolute so that the parent folder can be tested even for a bare name, and so that the
    // command printed at the end works from any folder.
    const fs::path destination = fs::absolute(*out).lexically_normal();
    const bool force = parsed.flags.contains("--force");
    std::error_code error;
    if (!fs::is_directory(destination.parent_path(), error))
        throw Failure{"the folder " + destination.parent_path().string() + " does not exist"};
    // The rule commit() applies as well, tested here so that the work of reading the site is not
    // done in vain. commit() tests again because the folder may have been filled in the meantime.
    if (!force && fs::exists(destination, error) && !fs::is_empty(destination, error))
        throw Failure{destination.string() + " is not empty (use --force to replace it)"};

    auto id = value(parsed, "--id");
    if (id) {
        auto faults = appIdFaults(*id);
        if (!faults.empty())
            throw Failure{"the id \"" + *id + "\" is not valid: " + faults.front()};
    }
    auto backend = value(parsed, "--backend");
    // Called for its check alone; Info.json gets the address as it was typed.
    if (backend)
        httpsAddress(*backend, "the backend address");
    auto version = value(parsed, "--version").value_or("1.0.0");
    // "1.0.0~rc1" passes and "v1.0" does not. The version also ends the user agent suffix after a
    // "/", and this set of characters keeps spaces and further slashes out of it.
    if (version.empty() || version[0] < '0' || version[0] > '9' ||
        version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ.+~-") != std::string::npos)
        throw Failure{"the version \"" + version +
                      "\" must start with a digit and hold only letters, digits and . + ~ -"};
    auto tokenOption = value(parsed, "--token");
    // Command lines can show up in process lists and in the shell's history, so a token given
    // there is refused rather than used.
    if (tokenOption && *tokenOption != "-")
        throw Failure{
            "--token takes only \"-\" (the token is read from standard input, never "
            "from the command line)"};
    // The token and the page scripts are settled before the site is read, so a problem with either
    // ends the run early.
    std::string token = tokenOption ? tokenFromInput() : randomToken();
    auto resources = resourcesDirectory();

    SiteReadOptions readOptions;
    readOptions.name = value(parsed, "--name");
    if (auto icon = value(parsed, "--icon"))
        readOptions.iconFile = *icon;
    std::optional<fs::path> caFile;
    if (auto ca = value(parsed, "--ca-file"))
        caFile = *ca;
    SiteFetcher fetcher(caFile);
    auto reading = readSite(address, fetcher, readOptions);
    // An id made here has not been through appIdFaults() as a given one has; failOnFaults() tests
    // it later through Info.json.
    auto appId = id ? *id : makeAppId(*reading.app.startUrl.host(), reading.app.shortName);
    if (!backend)
        reading.notes.push_back("no --backend: the app runs on its bundled configuration");

    // From here on any exception destroys this object, which removes the half-made bundle.
    StagedFolder staged(destination);
    Json info = {{"APP_ID", appId},
                 {"APP_TOKEN", token},
                 {"CFBundleShortVersionString", version},
                 {"CFBundleDisplayName", reading.app.name}};
    // Without a backend the key is left out altogether, since checkInfo() accepts a missing
    // address but not an empty one.
    if (backend)
        info["API_BASE_URL"] = *backend;
    writeFile(staged.path() / "Info.json",
              info.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    // The settings a site does not describe; configFor() then lays the site's own values over
    // them.
    AppConfig config;
    config.appModeEnabled = true;
    config.userAgentSuffix = camelCase(reading.app.shortName) + "/" + version;
    writeConfig(staged.path(), configFor(reading, config));
    writeAssets(staged.path(), reading);
    for (const auto& script : pageScripts) {
        // Copies what a link leads to, not the link, so the bundle holds the scripts as files of
        // its own.
        fs::copy_file(resources / script, staged.path() / script, error);
        if (error)
            throw Failure{"cannot copy " + script + ": " + error.message()};
    }
    writeFile(staged.path() / "app.json", recordOf(reading).toJson());
    failOnFaults(staged.path());
    staged.commit(force);

    printDecisions(reading, appId);
    printLine("version", version);
    printLine("token", tokenOption ? "read from standard input" : "generated");
    printLine("backend", backend.value_or("none"));
    printLine("bundle", destination.string());
    printNotes(reading.notes);
    // The token stays out of the output: the owner's shell reads it from the bundle.
    std::cout << "jq -r .APP_TOKEN " << shellQuoted((destination / "Info.json").string())
              << " | tavrin-backend app add --db DB --token - --config "
              << shellQuoted((destination / "bundled-config.json").string()) << '\n';
    return 0;
}

// Only these three make up the identity. A new summary, colour or set of shortcuts is taken over
// by a refresh without asking.
std::vector<std::string> identityChanges(const AppRecord& before, const SiteReading& now) {
    std::vector<std::string> changes;
    if (before.name != now.app.name)
        changes.push_back("name \"" + before.name + "\" became \"" + now.app.name + "\"");
    if (before.shortName != now.app.shortName)
        changes.push_back("short name \"" + before.shortName + "\" became \"" + now.app.shortName +
                          "\"");
    if (before.icon.sha256 != now.icon.sha256)
        changes.push_back("the icon changed");
    return changes;
}

int refreshApp(Arguments arguments) {
    auto parsed = parseArguments(arguments, {"--name", "--ca-file"}, {"--accept-identity-change"},
                                 refreshForm);
    const fs::path bundle = fs::absolute(parsed.positional).lexically_normal();
    std::error_code error;
    if (!fs::is_directory(bundle, error))
        throw Failure{bundle.string() + " is not a bundle folder"};
    std::string reason;
    auto record = AppRecord::parse(readFile(bundle / "app.json"), reason);
    if (!record)
        throw Failure{"app.json: " + reason};
    // Tested before anything uses the path, because an owner's icon is read from it further down.
    if (!staysInside(record->icon.file))
        throw Failure{"app.json: icon.file must be a path inside the bundle"};
    auto config = AppConfig::decode(readFile(bundle / "bundled-config.json"), &reason);
    if (!config)
        throw Failure{"bundled-config.json: " + reason};
    // Broken JSON gives a discarded value, which is not an object, so one test covers both. The
    // whole document is kept: the token, the version and the backend go back into the new
    // Info.json as they were.
    auto info = Json::parse(readFile(bundle / "Info.json"), nullptr, false);
    if (!info.is_object() || !info.contains("APP_ID") || !info["APP_ID"].is_string())
        throw Failure{"Info.json: no APP_ID"};
    // The full start address is preferred, since the target address was derived from it; a
    // configuration without one is read from its target address.
    auto address = httpsAddress(config->startUrl.value_or(config->targetUrl), "the start address");

    SiteReadOptions readOptions;
    readOptions.name = value(parsed, "--name");
    // An icon the owner chose stays; only a site's own icon follows the site.
    const bool ownIcon = record->icon.source.starts_with("file:");
    // Read from the copy in the bundle, because the file the owner first named may no longer be
    // there.
    if (ownIcon)
        readOptions.iconFile = bundle / record->icon.file;
    std::optional<fs::path> caFile;
    if (auto ca = value(parsed, "--ca-file"))
        caFile = *ca;
    auto reading = readSite(address, SiteFetcher(caFile), readOptions);
    // The reading was made from the bundle's copy, so the recorded source is put back; the "file:"
    // at its start is what marks the icon as the owner's at the next refresh.
    if (ownIcon)
        reading.icon.source = record->icon.source;
    // With the recorded digest put back, identityChanges() finds the icon equal and an owner's
    // icon is not reported as changed.
    if (ownIcon)
        reading.icon.sha256 = record->icon.sha256;

    // Decided before anything is staged, so a refused refresh leaves the bundle untouched. The
    // accepted changes are printed at the end.
    auto changes = identityChanges(*record, reading);
    if (!changes.empty() && !parsed.flags.contains("--accept-identity-change"))
        throw Failure{"the app's identity changed (" + joined(changes, ", ") +
                      "): check the site, then run again with --accept-identity-change"};

    StagedFolder staged(bundle);
    // Starts from a full copy so that files the refresh does not write, the page scripts among
    // them, survive the replacement. Links are copied as links.
    fs::copy(bundle, staged.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             error);
    if (error)
        throw Failure{"cannot copy " + bundle.string() + ": " + error.message()};
    info["CFBundleDisplayName"] = reading.app.name;
    writeFile(staged.path() / "Info.json",
              info.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    writeConfig(staged.path(), configFor(reading, *config));
    writeAssets(staged.path(), reading);
    writeFile(staged.path() / "app.json", recordOf(reading).toJson());
    // The bundle being refreshed is a folder with content, so replacing it has to be allowed
    // without a --force from the user.
    staged.commit(true);

    printDecisions(reading, info["APP_ID"].get<std::string>());
    for (const auto& change : changes)
        printLine("changed", change);
    printNotes(reading.notes);
    return 0;
}

// Unlike the other two, faults here are the expected output: one line each and an exit code of 1.
// A sound bundle prints nothing and gives 0.
int checkApp(Arguments arguments) {
    if (arguments.size() != 1)
        throw Failure{"usage: tavrin app check BUNDLE"};
    const fs::path bundle(arguments[0]);
    std::error_code error;
    if (!fs::is_directory(bundle, error))
        throw Failure{bundle.string() + " is not a bundle folder"};
    auto faults = checkBundle(bundle);
    for (const auto& fault : faults)
        std::cout << oneLine(fault) << '\n';
    return faults.empty() ? 0 : 1;
}

}  // namespace

int appCommand(Arguments arguments) {
    auto verb = arguments.empty() ? std::string_view() : arguments[0];
    // subspan(1) on an empty span is out of bounds, hence the 0. The empty verb then matches no
    // action and ends in the usage message.
    auto rest = arguments.subspan(arguments.empty() ? 0 : 1);
    if (verb == "new")
        return newApp(rest);
    if (verb == "check")
        return checkApp(rest);
    if (verb == "refresh")
        return refreshApp(rest);
    throw Failure{"usage: tavrin app new|check|refresh ..."};
}

}  // namespace tavrin::tool
