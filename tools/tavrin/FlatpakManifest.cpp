// `tavrin package flatpak`: a flatpak-builder manifest that builds the shell from its source and
// installs one app bundle into it, with the app's desktop files exported under its id.
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>

#include "tools/tavrin/AppIcons.h"
#include "tools/tavrin/Commands.h"
#include "tools/tavrin/DesktopFiles.h"
#include "tools/tavrin/PackageOptions.h"
#include "tools/tavrin/PackagedApp.h"
#include "tools/tavrin/Staging.h"

namespace tavrin::tool {
namespace {

constexpr const char* usage =
    "usage: tavrin package flatpak BUNDLE --out DIR [--shell-git URL] [--shell-commit SHA]"
    " [--developer NAME] [--license SPDX]";

// The GNOME runtime carries GTK 4, libadwaita, WebKitGTK 6.0, libcurl, ICU, libuuid and OpenSSL;
// the shell's other libraries are built as modules before it.
nlohmann::ordered_json libraryModules() {
    // Builds one CMake module taken from a git tag. The cleanup list drops headers, CMake and
    // pkg-config files and static archives from the finished app, as they matter only while later
    // modules are being built.
    auto cmake = [](const char* name, const char* url, const char* tag,
                    std::vector<std::string> options) {
        // The braces decide the JSON shape: a list made up only of string-keyed pairs becomes an
        // object, and the extra level around the source makes an array of one object. The options
        // come as a vector, so even a single option is written as an array.
        return nlohmann::ordered_json{
            {"name", name},
            {"buildsystem", "cmake-ninja"},
            {"config-opts", options},
            {"cleanup", {"/include", "/lib/cmake", "/lib/pkgconfig", "/share/cmake", "*.a"}},
            {"sources", {{{"type", "git"}, {"url", url}, {"tag", tag}}}}};
    };
    return nlohmann::ordered_json::array({
        cmake("nlohmann-json", "https://github.com/nlohmann/json.git", "v3.11.3",
              {"-DJSON_BuildTests=OFF"}),
        cmake("uriparser", "https://github.com/uriparser/uriparser.git", "uriparser-0.9.8",
              {"-DURIPARSER_BUILD_DOCS=OFF", "-DURIPARSER_BUILD_TESTS=OFF",
               "-DURIPARSER_BUILD_TOOLS=OFF"}),
        cmake("utf8proc", "https://github.com/JuliaStrings/utf8proc.git", "v2.9.0",
              {"-DBUILD_SHARED_LIBS=ON"}),
    });
}

}  // namespace

// Builds the whole result in a staging tree and writes to the output folder only at the end, so a
// bad option or bundle fails before an earlier result is touched. The output is a manifest named
// after the id with a folder of the app's files beside it.
int packageFlatpak(Arguments arguments) {
    const auto options = PackageOptions::parse(
        arguments, usage, {"--shell-git", "--shell-commit", "--developer", "--license"});
    const auto app = PackagedApp::read(options.bundle);
    // Returns the option as given, or the fallback when it is absent. An option name used here
    // must also be in the list passed to parse, or parse rejects it.
    auto value = [&options](const char* name, std::string fallback) {
        auto found = options.values.find(name);
        return found == options.values.end() ? fallback : found->second;
    };
    const auto commit = value("--shell-commit", TAVRIN_SOURCE_COMMIT);
    // The built-in default goes through the same check as the option. The whole string has to
    // match, so a short id, a branch name or upper-case digits are refused.
    if (!std::regex_match(commit, std::regex("[0-9a-f]{40}")))
        throw Failure{"--shell-commit must be a full commit id (40 hex digits)"};
    const auto git = value("--shell-git", TAVRIN_SOURCE_GIT);
    // displayLine runs on the fallback too, though the app's name is already one line.
    const auto developer = displayLine(value("--developer", app.name));
    const auto license = value("--license", "LicenseRef-proprietary");

    // The app's files, laid out as they are installed under /app, beside the manifest.
    Staging staging;
    // What lies under files/share ends up under /app/share: files/share/applications/ID.desktop is
    // copied to ID-files/share/applications/ID.desktop, and the app module then copies share into
    // /app.
    const std::filesystem::path files = "files/share";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app.bundle)) {
        const auto relative = entry.path().lexically_relative(app.bundle);
        // The two script names are compared with the whole relative path, so they are left out
        // only at the top of the bundle, while the dot test looks at the last component at any
        // depth.
        if (relative == "tavrinweb-bridge.js" || relative == "location-bridge.js" ||
            relative.filename().string().starts_with("."))
            continue;
        // Has to come before the regular-file test, because is_regular_file follows links and
        // would accept a link to a file.
        if (entry.is_symlink())
            throw Failure{"the bundle holds a link, " + entry.path().string() +
                          "; copy the file it points to instead"};
        // Directories are not staged themselves, so an empty one leaves no trace.
        if (entry.is_regular_file())
            staging.copy(entry.path(), files / "tavrin/apps" / app.id / relative);
    }
    // The date is a filler: neither desktopEntry() nor dbusService() reads it, and metainfo() gets
    // the real one below.
    DesktopFiles desktop{app, "/app/bin", developer, license, "1970-01-01"};
    staging.write(files / "applications" / (app.id + ".desktop"), desktop.desktopEntry());
    staging.write(files / "dbus-1/services" / (app.id + ".service"), desktop.dbusService());
    addIcons(staging, app, files / "icons/hicolor");
    const auto date = [] {
        char text[16];
        const auto time = sourceDateEpoch();
        std::tm parts{};
        // UTC keeps the date independent of the builder's time zone; SOURCE_DATE_EPOCH=86400 gives
        // 1970-01-02 everywhere.
        gmtime_r(&time, &parts);
        std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
        return std::string(text);
    }();
    staging.write(files / "metainfo" / (app.id + ".metainfo.xml"),
                  DesktopFiles{app, "/app/bin", developer, license, date}.metainfo());

    nlohmann::ordered_json manifest{
        {"id", app.id},
        {"runtime", "org.gnome.Platform"},
        {"runtime-version", "47"},
        {"sdk", "org.gnome.Sdk"},
        // A link named after the id starts the shell on this app's bundle.
        {"command", app.id},
        {"finish-args",
         {"--share=network", "--share=ipc", "--socket=wayland", "--socket=fallback-x11",
          "--device=dri", "--talk-name=org.freedesktop.Notifications",
          "--talk-name=org.unifiedpush.Distributor.*",
          "--system-talk-name=org.freedesktop.GeoClue2"}},
        {"cleanup", {"/include", "/lib/pkgconfig", "/man", "/share/doc", "*.la", "*.a"}},
    };
    // flatpak-builder builds modules in the order listed, so the libraries must come before the
    // shell that links to them.
    auto modules = libraryModules();
    modules.push_back({{"name", "tavrin-shell"},
                       {"buildsystem", "cmake-ninja"},
                       {"config-opts",
                        {"-DCMAKE_BUILD_TYPE=Release", "-DTAVRIN_BUILD_TESTS=OFF",
                         "-DTAVRIN_BUILD_BENCHMARKS=OFF"}},
                       {"sources", {{{"type", "git"}, {"url", git}, {"commit", commit}}}}});
    // The source path is relative to the manifest, so the manifest and the ID-files folder have to
    // stay side by side. The link target is relative too and resolves to the shell within
    // /app/bin.
    modules.push_back(
        {{"name", "app"},
         {"buildsystem", "simple"},
         {"build-commands",
          {"cp -R --no-preserve=ownership share /app/", "ln -s tavrin-shell /app/bin/" + app.id}},
         {"sources", {{{"type", "dir"}, {"path", app.id + "-files"}}}}});
    manifest["modules"] = modules;
    staging.write(app.id + ".json", manifest.dump(2) + "\n");

    std::error_code error;
    std::filesystem::create_directories(options.out, error);
    const auto out = std::filesystem::absolute(options.out, error);
    const auto filesTarget = out / (app.id + "-files");
    // Clears the files of an earlier run; otherwise a file since removed from the bundle would
    // stay and be packaged again.
    std::filesystem::remove_all(filesTarget, error);
    std::filesystem::copy(staging.root() / "files", filesTarget,
                          std::filesystem::copy_options::recursive, error);
    if (error)
        throw Failure{"cannot write " + filesTarget.string()};
    // The manifest goes out last, once the files it points to are in place, and its final path is
    // printed.
    std::cout << placeOutput((staging.root() / (app.id + ".json")).string(), out.string(),
                             app.id + ".json")
              << '\n';
    return 0;
}

}  // namespace tavrin::tool
