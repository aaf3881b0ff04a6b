// `tavrin package deb`: an app bundle as a Debian package that installs it beside the shell.
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <sstream>

#include "tools/tavrin/AppIcons.h"
#include "tools/tavrin/Commands.h"
#include "tools/tavrin/DesktopFiles.h"
#include "tools/tavrin/PackageOptions.h"
#include "tools/tavrin/PackagedApp.h"
#include "tools/tavrin/Programs.h"
#include "tools/tavrin/Staging.h"

namespace tavrin::tool {
namespace {

constexpr const char* usage =
    "usage: tavrin package deb BUNDLE --out DIR [--maintainer \"NAME <MAIL>\"] [--license SPDX]";

// The page scripts are left out: the installed app uses the shell's own copies, which are
// updated with the shell.
bool pageScript(const std::filesystem::path& relative) {
    // The whole relative path is compared, so only copies at the top of the bundle are left out; a
    // file of the same name in a subfolder is packaged.
    return relative == "tavrinweb-bridge.js" || relative == "location-bridge.js";
}

// The option wins over the environment, where both variables must be set and not empty. Either
// source goes through the same check of form below.
std::string maintainerOf(const PackageOptions& options) {
    std::string maintainer;
    if (auto given = options.values.find("--maintainer"); given != options.values.end()) {
        maintainer = given->second;
    } else {
        const char* name = std::getenv("DEBFULLNAME");
        const char* mail = std::getenv("DEBEMAIL");
        if (!name || !*name || !mail || !*mail)
            throw Failure{"give --maintainer \"NAME <MAIL>\" (or set DEBFULLNAME and DEBEMAIL)"};
        maintainer = std::string(name) + " <" + mail + ">";
    }
    static const std::regex form(R"([^<>,]*[^<>,\s] <[^<>@\s,]+@[^<>@\s,]+>)");
    if (displayLine(maintainer) != maintainer || !std::regex_match(maintainer, form))
        throw Failure{"the maintainer must be one line of the form \"NAME <MAIL>\""};
    return maintainer;
}

std::string licenseOf(const PackageOptions& options) {
    auto given = options.values.find("--license");
    const std::string license =
        given == options.values.end() ? "LicenseRef-proprietary" : given->second;
    // Checks the form only, not whether the identifiers exist: "MIT OR Apache-2.0" passes, while a
    // lower-case "or" or parentheses do not.
    static const std::regex spdx(R"([A-Za-z0-9.+\-]+( (AND|OR|WITH) [A-Za-z0-9.+\-]+)*)");
    if (!std::regex_match(license, spdx))
        throw Failure{"--license must be an SPDX license expression"};
    return license;
}

// Works in UTC, so the build machine's time zone does not change the text. Gives an empty string
// when formatting fails.
std::string date(std::time_t time, const char* format) {
    g_autoptr(GDateTime) moment = g_date_time_new_from_unix_utc(static_cast<gint64>(time));
    g_autofree char* text = g_date_time_format(moment, format);
    return text ? text : "";
}

std::string gzip(const std::string& bytes) {
    // No name and no time in the header: the same text always compresses to the same bytes.
    g_autoptr(GZlibCompressor) compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9);
    g_autoptr(GOutputStream) sink = g_memory_output_stream_new_resizable();
    g_autoptr(GOutputStream) stream = g_converter_output_stream_new(sink, G_CONVERTER(compressor));
    gsize written = 0;
    // Closing is part of the work: it makes the compressor flush its last data and the gzip
    // trailer into the sink. Without it the result would be cut short.
    const bool ok =
        g_output_stream_write_all(stream, bytes.data(), bytes.size(), &written, nullptr, nullptr) &&
        g_output_stream_close(stream, nullptr, nullptr);
    std::string result;
    if (ok) {
        auto* memory = G_MEMORY_OUTPUT_STREAM(sink);
        result.assign(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                      g_memory_output_stream_get_data_size(memory));
    }
    if (!ok)
        throw Failure{"cannot compress the changelog"};
    return result;
}

// Wraps text into lines of at most width columns (words longer than that stay whole).
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word;
    std::string line;
    while (words >> word) {
        // The 1 is the joining space. At width 10, "alpha beta gamma" gives "alpha beta", exactly
        // 10 long, and then "gamma".
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Builds the control stanza. The summary stands on the Description line and the longer text
// follows on lines that start with a space, which marks them as part of the same field.
std::string control(const PackagedApp& app, const std::string& maintainer,
                    std::uintmax_t installedKiB) {
    std::ostringstream text;
    text << "Package: " << app.packageName() << "\n"
         << "Version: " << app.version << "\n"
         << "Architecture: all\n"
         << "Maintainer: " << maintainer << "\n"
         << "Installed-Size: " << installedKiB << "\n"
         << "Depends: tavrin-shell (>= " << TAVRIN_VERSION << ")\n"
         << "Section: web\n"
         << "Priority: optional\n";
    if (app.homepage)
        text << "Homepage: " << *app.homepage << "\n";
    text << "Description: " << app.summary << "\n";
    auto texts = paragraphs(app.description);
    // Without a description, a sentence made from the app's name keeps the long text from being
    // empty.
    if (texts.empty())
        texts.push_back(app.name + " as an app of its own.");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // An empty line would end the stanza, so paragraphs are parted by a line holding a space
        // and a dot.
        if (i > 0)
            text << " .\n";
        for (const auto& line : wrapped(texts[i], 72))
            text << " " << line << "\n";
    }
    return text.str();
}

std::string copyright(const PackagedApp& app, const std::string& maintainer,
                      const std::string& license, std::time_t time) {
    const auto holder = maintainer.substr(0, maintainer.find(" <"));
    std::ostringstream text;
    text << "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
         << "Upstream-Name: " << app.name << "\n";
    if (app.homepage)
        text << "Source: " << *app.homepage << "\n";
    text << "\nFiles: *\n"
         << "Copyright: " << date(time, "%Y") << " " << holder << "\n"
         << "License: " << license << "\n"
         << " The terms under which " << holder << " publishes " << app.name << ".\n";
    return text.str();
}

// The layout is fixed by Debian's changelog format: the closing line starts with " -- " and has
// two spaces before the date. The literal +0000 is right because date works in UTC.
std::string changelog(const PackagedApp& app, const std::string& maintainer, std::time_t time) {
    return app.packageName() + " (" + app.version + ") unstable; urgency=medium\n\n" +
           "  * Version " + app.version + " of the app.\n\n" + " -- " + maintainer + "  " +
           date(time, "%a, %d %b %Y %H:%M:%S +0000") + "\n";
}

// A missing checker is a failure here, not a skipped check. The report joins both output streams,
// so the message is kept whichever one the program writes to.
void validate(const std::vector<std::string>& command, const std::string& what) {
    if (!programInstalled(command.front()))
        throw Failure{command.front() + " is not installed; it checks the " + what};
    auto result = runProgram(command);
    if (result.status != 0) {
        auto report = result.out + result.err;
        while (!report.empty() && (report.back() == '\n' || report.back() == ' '))
            report.pop_back();
        throw Failure{"the " + what + " is not valid: " + report};
    }
}

// Sizes and checksums of everything the package installs, as dpkg wants them.
std::pair<std::uintmax_t, std::string> inventory(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    std::uintmax_t kibibytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto relative = entry.path().lexically_relative(root);
        // Files under DEBIAN describe the package and are not installed, so they count in neither
        // the size nor the checksums.
        if (*relative.begin() == "DEBIAN")
            continue;
        if (entry.is_regular_file()) {
            files.push_back(relative);
            // Each file is rounded up to whole KiB: 1 byte counts as 1, 1025 bytes as 2 and an
            // empty file as 0. Anything else, such as a folder, counts as 1.
            kibibytes += (entry.file_size() + 1023) / 1024;
        } else {
            kibibytes += 1;
        }
    }
    // Directory iteration has no set order; sorting makes the same tree give the same list each
    // time.
    std::sort(files.begin(), files.end());
    std::string sums;
    for (const auto& relative : files) {
        const auto bytes = readFileBytes(root / relative);
        g_autofree gchar* sum = g_compute_checksum_for_data(
            G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        // The md5sums format wants the checksum, two spaces and a path without a leading slash.
        sums += std::string(sum) + "  " + relative.string() + "\n";
    }
    return {kibibytes, sums};
}

}  // namespace

// Checks the options and the app's values first, then stages the installed tree, validates the
// generated desktop files, measures the tree, writes the package's own metadata and has dpkg-deb
// build the archive. The order matters: the size and checksums need the finished tree, and the
// build needs both.
int packageDeb(Arguments arguments) {
    const auto options = PackageOptions::parse(arguments, usage, {"--maintainer", "--license"});
    const auto app = PackagedApp::read(options.bundle);
    const auto maintainer = maintainerOf(options);
    const auto license = licenseOf(options);
    const auto package = app.packageName();
    // The pattern asks for at least two characters, starting with a lower-case letter or a digit.
    static const std::regex packageName("[a-z0-9][a-z0-9+.-]+");
    if (!std::regex_match(package, packageName))
        throw Failure{"the app id " + app.id + " gives no valid Debian package name"};
    // dpkg judges the version by its own rules, and "--" keeps a version that starts with '-' from
    // being read as an option. A space is refused whatever dpkg answers.
    if (auto check = runProgram({"dpkg", "--validate-version", "--", app.version});
        check.status != 0 || app.version.find(' ') != std::string::npos)
        throw Failure{"CFBundleShortVersionString \"" + app.version +
                      "\" is not a valid Debian version"};
    const auto time = sourceDateEpoch();

    Staging staging;
    // An absolute path, for the calls that read or pack the whole tree. share and the paths built
    // on it are relative to the staging root instead, as staging.copy, staging.write and addIcons
    // take them.
    const auto root = staging.root() / "root";
    const std::filesystem::path share = "root/usr/share";
    const auto installed = share / "tavrin/apps" / app.id;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app.bundle)) {
        const auto relative = entry.path().lexically_relative(app.bundle);
        if (pageScript(relative) || relative.filename().string().starts_with("."))
            continue;
        // This must come before the test for a regular file, which follows links and would accept
        // a link to a file.
        if (entry.is_symlink())
            throw Failure{"the bundle holds a link, " + entry.path().string() +
                          "; copy the file it points to instead"};
        if (entry.is_regular_file())
            staging.copy(entry.path(), installed / relative);
    }

    DesktopFiles files{app, "/usr/bin", maintainer.substr(0, maintainer.find(" <")), license,
                       date(time, "%Y-%m-%d")};
    const auto desktop = share / "applications" / (app.id + ".desktop");
    const auto metainfo = share / "metainfo" / (app.id + ".metainfo.xml");
    staging.write(desktop, files.desktopEntry());
    staging.write(share / "dbus-1/services" / (app.id + ".service"), files.dbusService());
    staging.write(metainfo, files.metainfo());
    addIcons(staging, app, share / "icons/hicolor");
    // The launcher runs tavrin-shell, which the package this one depends on installs.
    staging.write(share / "lintian/overrides" / package,
                  "desktop-command-not-in-package tavrin-shell [usr/share/applications/" + app.id +
                      ".desktop]\n");
    staging.write(share / "doc" / package / "copyright", copyright(app, maintainer, license, time));
    staging.write(share / "doc" / package / "changelog.gz", gzip(changelog(app, maintainer, time)));

    // Both checks read the staged copies, so a bad file stops the run before anything is built.
    // --no-net keeps the second from depending on a network connection.
    validate({"desktop-file-validate", (staging.root() / desktop).string()}, "desktop entry");
    validate({"appstreamcli", "validate", "--no-net", (staging.root() / metainfo).string()},
             "AppStream metainfo");

    // Comes after the last installed file is written, since a later one would be missing from the
    // size and the checksums. control needs the size, so it is written afterwards.
    const auto [kibibytes, sums] = inventory(root);
    staging.write("root/DEBIAN/control", control(app, maintainer, kibibytes));
    staging.write("root/DEBIAN/md5sums", sums);
    // Runs after the last write under root and before the build, so that it covers the DEBIAN
    // files too.
    Staging::settle(root, time);

    // Leaves the epoch out of the file name: "1:2.0-1" gives "2.0-1". Without a colon, find
    // returns npos, and npos + 1 wraps to 0, which keeps the whole version.
    auto version = app.version.substr(app.version.find(':') + 1);
    const auto name = package + "_" + version + "_all.deb";
    // The archive is built beside root, not inside it, so it cannot become part of its own
    // contents.
    const auto built = (staging.root() / name).string();
    // --root-owner-group records root as the owner of the files without the build running as root.
    // SOURCE_DATE_EPOCH gives dpkg-deb the same time as the generated texts, in place of the
    // current one.
    auto build =
        runProgram({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root.string(), built},
                   {{"SOURCE_DATE_EPOCH", std::to_string(time)}});
    if (build.status != 0)
        throw Failure{"dpkg-deb failed: " + displayLine(build.err)};
    // Unlike the two validators, lintian is optional. Only tags of error level fail the run, and a
    // display limit of 0 makes it list every occurrence.
    if (programInstalled("lintian")) {
        auto lint =
            runProgram({"lintian", "--fail-on", "error", "--tag-display-limit", "0", built});
        if (lint.status != 0)
            throw Failure{"lintian finds errors: " + displayLine(lint.out + lint.err)};
    }
    // The package reaches the output folder only after the build and, where lintian is installed,
    // its check have passed, so a failure in either leaves no new package there.
    std::cout << placeOutput(built, options.out, name) << '\n';
    return 0;
}

}  // namespace tavrin::tool
