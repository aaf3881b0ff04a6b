/*
 * Turns the command line into ShellOptions, and a bundle directory into the identity the app runs
 * under: id, display name, shortcuts and per-user directories. parse works on the arguments alone;
 * resolve then reads the bundle from bundleDirectory, which parse leaves empty when --app-id is
 * given, so it has to be filled in between the two. Both return either the result or a one-line
 * reason. A malformed Info.json stops the launch, while a malformed app.json only leaves values
 * out.
 */
#include "ports/gtk/app/ShellOptions.h"

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "src/app/ApplicationId.h"
#include "src/base/Url.h"

namespace tavrin::gtk {

namespace {

// Options that take a value, as "--name VALUE" or "--name=VALUE".
std::optional<std::filesystem::path>* valueOption(ShellOptions& options, const std::string& name) {
    // Returning the option's slot lets parse share one duplicate check and one assignment. The
    // pointer is into options and is good only while that object lives. --app-id gives nullptr
    // too, because parse validates its value separately.
    if (name == "--ca-file")
        return &options.caFile;
    if (name == "--screenshot")
        return &options.screenshot;
    if (name == "--profile")
        return &options.profile;
    return nullptr;
}

std::filesystem::path environmentDirectory(const char* variable, const char* fallbackUnderHome) {
    // A relative or empty value counts as unset: XDG_CONFIG_HOME=conf with HOME=/home/user gives
    // /home/user/.config. Without a usable HOME the fallback lies under /.
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / fallbackUnderHome;
}

// The name and the shortcuts from the app's description, written when the app was made from its
// site. Anything unusable in it is left out: the app still runs without it.
void readAppDescription(const std::filesystem::path& file, AppIdentity& identity) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return;
    // Malformed text gives a discarded value instead of an exception; that is not an object, so
    // the next check covers it.
    const auto description = nlohmann::json::parse(stream, nullptr, /*allow_exceptions=*/false);
    if (!description.is_object())
        return;
    if (auto name = description.find("name"); name != description.end() && name->is_string())
        identity.name = name->get<std::string>();
    auto shortcuts = description.find("shortcuts");
    if (shortcuts == description.end() || !shortcuts->is_array())
        return;
    for (const auto& shortcut : *shortcuts) {
        if (!shortcut.is_object())
            continue;
        // value() yields null for a missing key, so the string test also proves the key exists,
        // which operator[] on a const object requires. A name of the wrong type becomes empty, and
        // the entry is dropped below.
        const auto name = shortcut.value("name", nlohmann::json()).is_string()
                              ? shortcut["name"].get<std::string>()
                              : std::string();
        const auto address = shortcut.value("url", nlohmann::json()).is_string()
                                 ? shortcut["url"].get<std::string>()
                                 : std::string();
        const auto url = Url::parse(address);
        if (name.empty() || !url || url->scheme() != "https")
            continue;
        identity.shortcuts.push_back({name, address});
    }
}

}  // namespace

std::variant<ShellOptions, std::string> ShellOptions::parse(
    const std::vector<std::string>& arguments) {
    ShellOptions options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--print-events") {
            options.printEvents = true;
            continue;
        }
        if (argument == "--no-screen-reads") {
            options.noScreenReads = true;
            continue;
        }
        if (argument == "--control") {
            options.control = true;
            continue;
        }
        if (argument == "--gapplication-service") {
            options.service = true;
            continue;
        }
        // Only the first '=' splits, so --profile=/tmp/a=b gives /tmp/a=b. Without one, substr
        // keeps the whole argument. Flags were compared whole above, so --help=x gets here and is
        // refused as unknown.
        const auto equals = argument.find('=');
        const auto name = argument.substr(0, equals);
        auto* target = valueOption(options, name);
        if (!target && name != "--app-id")
            return "unknown option " + name;
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument even if it starts with a dash, and moves i past it so that
            // it is not parsed again.
            value = arguments[++i];
        } else {
            return "option " + name + " needs a value";
        }
        if (value.empty())
            return "option " + name + " needs a value";
        if (target ? target->has_value() : options.appId.has_value())
            return "option " + name + " given twice";
        if (target) {
            *target = value;
        } else if (validApplicationId(value)) {
            options.appId = value;
        } else {
            return "--app-id: " + value + " is not a valid application id";
        }
    }
    // Comes after the loop, so a bad option is still reported beside --help, but before the
    // positional checks, so --help needs no bundle directory.
    if (options.help)
        return options;
    if (options.appId) {
        // The app is found by its id: the only positional argument is the address.
        if (positional.size() > 1)
            return "unexpected argument " + positional[1];
        if (positional.size() == 1)
            options.url = positional[0];
        return options;
    }
    if (positional.empty())
        return std::string("no bundle directory given");
    if (positional.size() > 2)
        return "unexpected argument " + positional[2];
    options.bundleDirectory = positional[0];
    if (positional.size() == 2)
        options.url = positional[1];
    return options;
}

std::string AppIdentity::derivedAppId(const std::filesystem::path& directory) {
    std::error_code error;
    // Resolving links and relative parts gives one bundle one id however it is named. The lexical
    // fallback can keep a trailing slash, which makes filename() empty; the parent's name is then
    // used, so /opt/notes/ gives notes.
    auto canonical = std::filesystem::weakly_canonical(directory, error);
    if (error)
        canonical = directory.lexically_normal();
    auto name = canonical.filename().string();
    if (name.empty())
        name = canonical.parent_path().filename().string();
    std::string element;
    // my-app becomes my_app and 2048 becomes _2048. The cut to 64 comes before the underscore is
    // added, so an element can reach 65 characters; the root directory has no name and gives just
    // _.
    for (char c : name)
        element += applicationIdCharacter(c) && c != '-' ? c : '_';
    if (element.size() > 64)
        element.resize(64);
    if (element.empty() || (element[0] >= '0' && element[0] <= '9'))
        element.insert(0, "_");
    // Two bundles with one name in different places are different apps: the location's hash
    // keeps them apart without putting the path itself into the id.
    std::uint32_t hash = 2166136261u;
    // Covers the whole path, not the shortened name, so names cut or altered to the same element
    // still normally get different ids. The cast avoids sign extension of bytes above 127.
    // Changing this calculation gives existing bundles new ids, and so new default data
    // directories.
    for (char c : canonical.string()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    std::ostringstream id;
    id << "app.tavrin.shell." << element << "_" << std::hex << hash;
    return id.str();
}

std::variant<AppIdentity, std::string> AppIdentity::resolve(const ShellOptions& options) {
    const auto& directory = options.bundleDirectory;
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error))
        return "bundle directory " + directory.string() + " does not exist";
    // Opening the directory tests read permission, which is_directory does not need.
    std::filesystem::directory_iterator probe(directory, error);
    if (error)
        return "bundle directory " + directory.string() + " cannot be read";

    std::optional<std::string> configuredId;
    std::optional<std::string> displayName;
    const auto infoFile = directory / "Info.json";
    if (std::filesystem::exists(infoFile, error)) {
        std::ifstream stream(infoFile, std::ios::binary);
        if (!stream)
            return "cannot read " + infoFile.string();
        const auto info = nlohmann::json::parse(stream, nullptr, /*allow_exceptions=*/false);
        if (info.is_discarded() || !info.is_object())
            return infoFile.string() + " is not a JSON object";
        if (auto found = info.find("APP_ID"); found != info.end()) {
            if (!found->is_string() || !validApplicationId(found->get<std::string>()))
                return "APP_ID in " + infoFile.string() + " is not a valid application id";
            configuredId = found->get<std::string>();
        }
        if (auto found = info.find("CFBundleDisplayName");
            found != info.end() && found->is_string() && !found->get<std::string>().empty())
            displayName = found->get<std::string>();
    }
    // An absent APP_ID also differs from the one asked for, so a bundle with only a derived id
    // cannot be started through --app-id.
    if (options.appId && configuredId != options.appId)
        return "the bundle " + directory.string() + " is not the app " + *options.appId +
               " (its Info.json names " + configuredId.value_or("no APP_ID") + ")";

    AppIdentity identity;
    identity.appId = configuredId.value_or(derivedAppId(directory));
    // The order sets the precedence: app.json writes the name, the display name overwrites it, and
    // the id fills in if it is still empty.
    readAppDescription(directory / "app.json", identity);
    if (displayName)
        identity.name = *displayName;
    if (identity.name.empty())
        identity.name = identity.appId;
    if (options.profile) {
        // Made absolute so that a later change of working directory does not move the data. These
        // paths carry no app id, so runs given the same profile share them.
        const auto profile = std::filesystem::absolute(*options.profile, error);
        identity.configDirectory = profile / "config";
        identity.dataDirectory = profile / "data";
        identity.cacheDirectory = profile / "cache";
    } else {
        identity.configDirectory =
            environmentDirectory("XDG_CONFIG_HOME", ".config") / identity.appId;
        identity.dataDirectory =
            environmentDirectory("XDG_DATA_HOME", ".local/share") / identity.appId;
        identity.cacheDirectory = environmentDirectory("XDG_CACHE_HOME", ".cache") / identity.appId;
    }
    return identity;
}

}  // namespace tavrin::gtk
