#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::gtk {

// What `tavrin-shell [options] BUNDLE_DIR [URL]` or `tavrin-shell [options] --app-id ID [URL]` was
// asked to do.
struct ShellOptions {
    // Given on the command line, or found from appId.
    std::filesystem::path bundleDirectory;
    // The installed app to run: its bundle is looked up in the data directories.
    std::optional<std::string> appId;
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
    // With printEvents: none of the lines that need the window's pixels read back from the
    // screen (tab-content-shown, launch-content-shown), so that a timed run pays nothing for
    // reading them.
    bool noScreenReads = false;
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
        " [--no-screen-reads] [--control] [--gapplication-service]"
        " (BUNDLE_DIR | --app-id ID) [URL]";
};

// One of the app's shortcuts (app.json): a named address of the site.
struct AppShortcut {
    std::string name;
    std::string url;
};

// The application id, what the app is called and the per-user places derived from the bundle.
struct AppIdentity {
    std::string appId;
    // What the window is titled: Info.json's CFBundleDisplayName, else app.json's name, else the
    // id.
    std::string name;
    // app.json's shortcuts whose address is absolute https; others are left out.
    std::vector<AppShortcut> shortcuts;
    std::filesystem::path configDirectory;  // user defaults
    std::filesystem::path dataDirectory;    // web data and cookies
    std::filesystem::path cacheDirectory;   // web cache and the private download folder

    // Reads the bundle directory's Info.json (an absent file gives no values) and app.json (an
    // absent or unreadable one gives no name and no shortcuts). The id is the string under
    // "APP_ID" when present (and must be a valid application id, and the one asked for with
    // --app-id); otherwise one derived from the bundle directory's name and location, which are
    // nothing secret. On failure the one-line reason.
    static std::variant<AppIdentity, std::string> resolve(const ShellOptions& options);
    // A valid application id for a bundle in directory.
    static std::string derivedAppId(const std::filesystem::path& directory);
};

}  // namespace tavrin::gtk
