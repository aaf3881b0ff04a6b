#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::gtk {

// What `tavrin-shell [options] BUNDLE_DIR [URL]` was asked to do.
struct ShellOptions {
    std::filesystem::path bundleDirectory;
    // An address handed to the app as if the system opened it.
    std::optional<std::string> url;
    // Development trust: CA certificates accepted beside the system's, for the backend and the
    // site's pages.
    std::optional<std::filesystem::path> caFile;
    // Write a PNG of the window when the launch ends, then exit.
    std::optional<std::filesystem::path> screenshot;
    // Keep user defaults, web data and downloads under this directory.
    std::optional<std::filesystem::path> profile;
    // Print one line per change of what the screen shows (for scripted runs).
    bool printEvents = false;
    // Take commands, one JSON object a line, on standard input (for scripted runs).
    bool control = false;
    // Started by D-Bus activation (--gapplication-service): the app runs as a service that shows
    // no window until it is activated or opened.
    bool service = false;
    bool help = false;

    // The whole command line after the program name. On failure, the one-line reason (without
    // the "error: " prefix).
    static std::variant<ShellOptions, std::string> parse(const std::vector<std::string>& arguments);

    static constexpr const char* usage =
        "usage: tavrin-shell [--ca-file PEM] [--screenshot FILE] [--profile DIR] [--print-events]"
        " [--control] [--gapplication-service]"
        " BUNDLE_DIR [URL]";
};

// The application id and the per-user places derived from the bundle.
struct AppIdentity {
    std::string appId;
    std::filesystem::path configDirectory;  // user defaults
    std::filesystem::path dataDirectory;    // web data and cookies
    std::filesystem::path cacheDirectory;   // web cache and the private download folder

    // Reads the bundle directory's Info.json (an absent file gives no values). The id is the
    // string under "APP_ID" when present (and must be a valid application id); otherwise one
    // derived from the bundle directory's name and location, which are nothing secret. On failure
    // the one-line reason.
    static std::variant<AppIdentity, std::string> resolve(const ShellOptions& options);

    // Whether text is a valid D-Bus style application id (what GApplication accepts).
    static bool validAppId(const std::string& text);
    // A valid application id for a bundle in directory.
    static std::string derivedAppId(const std::filesystem::path& directory);
};

}  // namespace tavrin::gtk
