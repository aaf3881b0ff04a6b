// `tavrin package deb`: the package a site owner ships, checked as dpkg, lintian and a desktop see
// it.
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/package/PackageFixture.h"

namespace tavrin::test {
namespace {

using DebPackage = PackageTest;

// Runs a program with its arguments and returns what it printed. A failing exit code fails the
// test but does not stop it, and the message reads command[1], so at least one argument is needed.
std::string run(const std::vector<std::string>& command) {
    auto result = runProcess(command.front(), {command.begin() + 1, command.end()});
    EXPECT_EQ(result.exitCode, 0) << command.front() << " " << command[1] << ": " << result.err;
    return result.out;
}

// A file that cannot be opened gives an empty string, so a check that some text is absent proves
// little unless another check finds text in the same file.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

// An empty prefix matches each line, which turns the function into a plain line splitter, as for
// the Depends field below.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix))
            found.push_back(line);
    }
    return found;
}

// A dpkg database of its own under root: installs there touch nothing of this system.
std::vector<std::string> dpkg(const std::filesystem::path& root, std::vector<std::string> rest) {
    // The private database does not know tavrin-shell, so the dependency has to be overridden, and
    // the other override lets an ordinary user install. The action and its arguments follow the
    // options.
    std::vector<std::string> command{"/usr/bin/dpkg", "--root=" + root.string(), "--force-depends",
                                     "--force-not-root"};
    command.insert(command.end(), rest.begin(), rest.end());
    return command;
}

TEST_F(DebPackage, InstallsUpgradesAndRemovesLeavingNothing) {
    const auto first = buildDeb(temp / "out");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, (temp / "out" / (std::string(packageName) + "_1.0_all.deb")).string());
    // Asked for a single field, dpkg-deb prints its value without the field's name, so the whole
    // output is one line to compare.
    EXPECT_EQ(linesStartingWith(run({"/usr/bin/dpkg-deb", "-f", first, "Depends"}), ""),
              std::vector<std::string>{"tavrin-shell (>= " TAVRIN_VERSION ")"});

    const auto root = temp / "root";
    // dpkg does not create its database in a new root; these directories and the status file have
    // to be there before the first install.
    std::filesystem::create_directories(root / "var/lib/dpkg/updates");
    std::filesystem::create_directories(root / "var/lib/dpkg/info");
    temp.write("root/var/lib/dpkg/status", "");
    run(dpkg(root, {"-i", first}));
    const std::string id = appId;
    // In byte order, because the lists are compared element by element: 128x128 comes before
    // 48x48, and Info.json before app.json.
    const std::vector<std::string> installed = {
        "usr/share/applications/" + id + ".desktop",
        "usr/share/dbus-1/services/" + id + ".service",
        "usr/share/doc/" + std::string(packageName) + "/changelog.gz",
        "usr/share/doc/" + std::string(packageName) + "/copyright",
        "usr/share/icons/hicolor/128x128/apps/" + id + ".png",
        "usr/share/icons/hicolor/256x256/apps/" + id + ".png",
        "usr/share/icons/hicolor/48x48/apps/" + id + ".png",
        "usr/share/icons/hicolor/512x512/apps/" + id + ".png",
        "usr/share/icons/hicolor/64x64/apps/" + id + ".png",
        "usr/share/icons/hicolor/scalable/apps/" + id + ".svg",
        "usr/share/lintian/overrides/" + std::string(packageName),
        "usr/share/metainfo/" + id + ".metainfo.xml",
        "usr/share/tavrin/apps/" + id + "/Info.json",
        "usr/share/tavrin/apps/" + id + "/app.json",
        "usr/share/tavrin/apps/" + id + "/assets/AppIcon.svg",
        "usr/share/tavrin/apps/" + id + "/assets/colors.json",
        "usr/share/tavrin/apps/" + id + "/bundled-config.json",
    };
    // The listing is relative to usr, so the first four characters go: "usr/share/..." becomes
    // "share/...". Comparing whole lists also catches a file too many.
    EXPECT_EQ(listing(root / "usr"), [&] {
        std::vector<std::string> relative;
        for (const auto& file : installed)
            relative.push_back(file.substr(4));
        return relative;
    }());

    // The next version drops a file: the upgrade takes it away.
    std::filesystem::remove(bundle / "assets/colors.json");
    // The higher version makes the next install an upgrade over 1.0, in which dpkg deletes files
    // that the new package no longer contains.
    setInfo("CFBundleShortVersionString", "1.1");
    const auto second = buildDeb(temp / "out");
    ASSERT_FALSE(second.empty());
    run(dpkg(root, {"-i", second}));
    EXPECT_FALSE(
        std::filesystem::exists(root / "usr/share/tavrin/apps" / id / "assets/colors.json"));
    EXPECT_NE(run(dpkg(root, {"-s", packageName})).find("Version: 1.1"), std::string::npos);

    // Purging goes further than removing, which would leave configuration files behind.
    run(dpkg(root, {"--purge", packageName}));
    EXPECT_EQ(listing(root / "usr"), std::vector<std::string>{});
}

TEST_F(DebPackage, IsLintCleanAndRebuildsToTheSameBytes) {
    const auto first = buildDeb(temp / "one");
    const auto second = buildDeb(temp / "two");
    ASSERT_FALSE(first.empty() || second.empty());
    // The same bundle is built into two directories, so neither the build time nor the output path
    // may leave a trace in the package.
    EXPECT_EQ(slurp(first), slurp(second));
    // Not only free of errors, which the tool itself refuses, but of warnings too.
    auto lint = runProcess("/usr/bin/lintian", {"--tag-display-limit", "0", first});
    EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
    EXPECT_EQ(linesStartingWith(lint.out, "E:").size() + linesStartingWith(lint.out, "W:").size(),
              0u)
        << lint.out;
}

TEST_F(DebPackage, HostileTextsStayOneHarmlessValue) {
    // Written out as it stands, the line break would start a second Exec key in the desktop file.
    // It has to become a space, which leaves one value, "A Exec=x".
    setInfo("CFBundleDisplayName", "A\nExec=x");
    setDescription("summary", "100% off <b>now</b>");
    setDescription("description", "Line one\r\nX-Evil=1\n\n<script>alert(1)</script> & more");
    setDescription("shortcuts", {{{"name", "Sale\nExec=rm"},
                                  {"url", "https://shop.example.com/sale?q=%22a%22&x=$(id)"}}});
    const auto deb = buildDeb(temp / "out");
    ASSERT_FALSE(deb.empty());
    // Unpacks the files without installing, so no dpkg database is needed.
    run({"/usr/bin/dpkg-deb", "-x", deb, (temp / "x").string()});
    const std::string id = appId;
    const auto desktop = slurp(temp / "x/usr/share/applications" / (id + ".desktop"));
    // The second Name belongs to the shortcut, which has a group of its own in the desktop file.
    EXPECT_EQ(linesStartingWith(desktop, "Name="),
              (std::vector<std::string>{"Name=A Exec=x", "Name=Sale Exec=rm"}));
    EXPECT_EQ(linesStartingWith(desktop, "Comment="),
              std::vector<std::string>{"Comment=100% off <b>now</b>"});
    // In Exec a percent sign starts a field code, so %22 is written %%22. The dollar sign gets a
    // backslash for the quoted argument, and that backslash is doubled for the desktop file's
    // string format, so $(id) ends up behind two backslashes. Comment has no field codes and keeps
    // its single percent sign.
    EXPECT_EQ(linesStartingWith(desktop, "Exec="),
              (std::vector<std::string>{
                  "Exec=tavrin-shell --app-id " + id + " %u",
                  "Exec=tavrin-shell --app-id " + id +
                      " \"https://shop.example.com/sale?q=%%22a%%22&x=\\\\$(id)\""}));
    EXPECT_TRUE(linesStartingWith(desktop, "X-Evil").empty());
    EXPECT_EQ(linesStartingWith(desktop, "Categories="),
              std::vector<std::string>{"Categories=Network;"});

    const auto metainfo = slurp(temp / "x/usr/share/metainfo" / (id + ".metainfo.xml"));
    EXPECT_NE(metainfo.find("<name>A Exec=x</name>"), std::string::npos) << metainfo;
    EXPECT_NE(metainfo.find("<summary>100% off &lt;b&gt;now&lt;/b&gt;</summary>"),
              std::string::npos);
    // The blank line in the description separates paragraphs, so the second one starts with the
    // script text, escaped for XML.
    EXPECT_NE(metainfo.find("<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; more</p>"),
              std::string::npos);
    EXPECT_EQ(metainfo.find("<script>"), std::string::npos);

    const auto description = run({"/usr/bin/dpkg-deb", "-f", deb, "Description"});
    // The summary is the field's first line. Continuation lines begin with a space, so X-Evil at
    // the start of a line would mean that a separate field had been created.
    EXPECT_EQ(linesStartingWith(description, "100% off"),
              std::vector<std::string>{"100% off <b>now</b>"});
    EXPECT_TRUE(linesStartingWith(description, "X-Evil").empty());
}

TEST_F(DebPackage, RefusesWhatCannotBePackagedAndWritesNothing) {
    // change damages a good bundle in one way, and error is the full message expected, without the
    // "error: " prefix and the line end.
    struct Case {
        std::function<void(DebPackage&)> change;
        std::string error;
    };
    // The first version fails because of its space, the second because a Debian version has to
    // begin with a digit.
    const Case cases[] = {
        {[](DebPackage& t) { t.setInfo("CFBundleShortVersionString", "1.0 beta"); },
         "CFBundleShortVersionString \"1.0 beta\" is not a valid Debian version"},
        {[](DebPackage& t) { t.setInfo("CFBundleShortVersionString", "v1"); },
         "CFBundleShortVersionString \"v1\" is not a valid Debian version"},
        {[](DebPackage& t) { t.setInfo("APP_ID", "shop"); },
         "APP_ID \"shop\" in Info.json is not a valid application id"},
        {[](DebPackage& t) { std::filesystem::remove(t.bundle / "app.json"); },
         "cannot read " + (temp / "bundle/app.json").string()},
        {[](DebPackage& t) {
             // The link's target exists and can be read, so the refusal has to come from its being
             // a link and not from a failed read.
             std::filesystem::create_symlink("/etc/passwd", t.bundle / "assets/extra.txt");
         },
         "the bundle holds a link, " + (temp / "bundle/assets/extra.txt").string() +
             "; copy the file it points to instead"},
        {[](DebPackage& t) {
             t.setDescription("icon", {{"file", "../outside.svg"}});
         },
         "app.json: the icon file must be inside the bundle"},
    };
    for (const auto& [change, error] : cases) {
        // A fresh bundle for each round keeps the previous case's damage out of the next one.
        writeBundle();
        change(*this);
        auto result = tavrin(
            {"deb", bundle.string(), "--out", (temp / "out").string(), "--maintainer", maintainer});
        EXPECT_EQ(result.exitCode, 1) << error;
        EXPECT_EQ(result.err, "error: " + error + "\n");
        // All rounds share one output directory, so a partly written package from any of them
        // would show up here.
        EXPECT_EQ(listing(temp / "out"), std::vector<std::string>{}) << error;
    }
    writeBundle();
    // The bundle is whole again, so the error can only come from the maintainer, which lacks the
    // mail part.
    auto noMaintainer = tavrin(
        {"deb", bundle.string(), "--out", (temp / "out").string(), "--maintainer", "nobody"});
    EXPECT_EQ(noMaintainer.err,
              "error: the maintainer must be one line of the form \"NAME <MAIL>\"\n");
}

}  // namespace
}  // namespace tavrin::test
