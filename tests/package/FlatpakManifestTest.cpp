// `tavrin package flatpak`: the manifest's shape, and what `flatpak build-finish` exports from
// the app's files (no runtime can be fetched here, so the build stops short of compiling).
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/package/PackageFixture.h"

namespace tavrin::test {
namespace {

using FlatpakManifest = PackageTest;

// Exactly 40 hex digits, the form --shell-commit demands; the refusal at the end of the first test
// shows what happens otherwise.
constexpr const char* commit = "0123456789abcdef0123456789abcdef01234567";

// A file that cannot be opened yields an empty string, which then fails in the JSON parser or in
// the text searches of the caller.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

TEST_F(FlatpakManifest, BuildsTheShellPinnedAndAsksForNarrowPermissions) {
    auto result =
        tavrin({"flatpak", bundle.string(), "--out", (temp / "out").string(), "--shell-git",
                "https://git.example.com/shell.git", "--shell-commit", commit});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string id = appId;
    EXPECT_EQ(result.out, (temp / "out" / (id + ".json")).string() + "\n");
    const auto manifest = nlohmann::json::parse(slurp(temp / "out" / (id + ".json")));
    EXPECT_EQ(manifest["id"], id);
    EXPECT_EQ(manifest["runtime"], "org.gnome.Platform");
    EXPECT_EQ(manifest["sdk"], "org.gnome.Sdk");
    EXPECT_EQ(manifest["command"], id);
    // Compared as a set: the order is free, but one permission more or less fails the test, so
    // widening the sandbox means changing this list too.
    EXPECT_EQ(manifest["finish-args"].get<std::set<std::string>>(),
              (std::set<std::string>{"--share=network", "--share=ipc", "--socket=wayland",
                                     "--socket=fallback-x11", "--device=dri",
                                     "--talk-name=org.freedesktop.Notifications",
                                     "--talk-name=org.unifiedpush.Distributor.*",
                                     "--system-talk-name=org.freedesktop.GeoClue2"}));
    const auto& modules = manifest["modules"];
    // Must stop the test, because size() is unsigned: with a single module, size() - 2 would wrap
    // round to a huge index.
    ASSERT_GE(modules.size(), 2u);
    // The app's own files come last and the shell just before them, so with three modules the
    // shell is at index 1. Modules ahead of it may vary in number.
    const auto& shell = modules[modules.size() - 2];
    EXPECT_EQ(shell["name"], "tavrin-shell");
    EXPECT_EQ(shell["sources"][0]["url"], "https://git.example.com/shell.git");
    EXPECT_EQ(shell["sources"][0]["commit"], commit);
    // A git source needs a commit or a tag so that a later build fetches the same code; a "dir"
    // source is local and has neither.
    for (const auto& module : modules) {
        for (const auto& source : module["sources"]) {
            EXPECT_TRUE(source.contains("commit") || source.contains("tag") ||
                        source["type"] == "dir")
                << module["name"] << " is not pinned";
        }
    }
    EXPECT_EQ(modules.back()["sources"][0]["path"], id + "-files");

    // A branch name such as "main" can move to other code, so it is refused. The second test also
    // leaves out --shell-git and succeeds, so the commit is what fails here.
    auto refused = tavrin(
        {"flatpak", bundle.string(), "--out", (temp / "bad").string(), "--shell-commit", "main"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "error: --shell-commit must be a full commit id (40 hex digits)\n");
}

// Only files named after the app id are exported, with their Exec lines rewritten to run the app
// inside its sandbox. The app's folder is laid out as flatpak-builder leaves it before finishing
// (files/ holding what the modules installed, a stand-in for the shell, and the metadata), then
// finished, exported and installed as flatpak-builder and flatpak do.
TEST_F(FlatpakManifest, ExportsOnlyFilesNamedAfterTheIdWithExecRewritten) {
    if (!std::filesystem::exists("/usr/bin/flatpak"))
        GTEST_SKIP() << "flatpak is not installed";
    auto result = tavrin(
        {"flatpak", bundle.string(), "--out", (temp / "out").string(), "--shell-commit", commit});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string id = appId;
    const auto app = temp / "app";
    std::filesystem::create_directories(app / "files/bin");
    // A recursive copy creates only the last directory of its target, so app/files must exist
    // already; creating files/bin above saw to that.
    std::filesystem::copy(temp / "out" / (id + "-files/share"), app / "files/share",
                          std::filesystem::copy_options::recursive);
    temp.write("app/files/bin/tavrin-shell", "#!/bin/sh\n");
    std::filesystem::permissions(app / "files/bin/tavrin-shell", std::filesystem::perms::owner_all);
    // The link's target is relative to files/bin, so it still holds once the app is installed
    // elsewhere. It gives the shell the app id as a command name, which --command below refers to.
    std::filesystem::create_symlink("tavrin-shell", app / "files/bin" / id);
    // Something another module left behind that is not the app's own.
    temp.write("app/files/share/applications/org.other.App.desktop",
               "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
    temp.write("app/metadata", "[Application]\nname=" + id +
                                   "\nruntime=org.gnome.Platform/x86_64/47\n"
                                   "sdk=org.gnome.Sdk/x86_64/47\n");
    const auto manifest = nlohmann::json::parse(slurp(temp / "out" / (id + ".json")));
    // The permissions are taken from the generated manifest, so flatpak itself has to accept each
    // of them.
    std::vector<std::string> finish{"build-finish", app.string(), "--command=" + id};
    for (const auto& argument : manifest["finish-args"])
        finish.push_back(argument.get<std::string>());
    auto finished = runProcess("/usr/bin/flatpak", finish);
    ASSERT_EQ(finished.exitCode, 0) << finished.out << finished.err;
    // Installed into a user installation under temp, without the runtime: installing is where
    // the exported files' Exec lines are rewritten.
    auto flatpak = [this](std::vector<std::string> arguments) {
        // Puts three entries in front, so the caller's first argument becomes arguments[3], used
        // in the message below. The two variables keep --user away from the real user's
        // installation.
        arguments.insert(arguments.begin(),
                         {"HOME=" + temp.path().string(),
                          "XDG_DATA_HOME=" + (temp / "data").string(), "/usr/bin/flatpak"});
        auto ran = runProcess("/usr/bin/env", arguments);
        EXPECT_EQ(ran.exitCode, 0) << arguments[3] << ": " << ran.out << ran.err;
        return ran.exitCode == 0;
    };
    // Each step feeds the next: the finished app becomes a repository, the repository a remote,
    // and the app is installed from there. No signing key is given, hence --no-gpg-verify.
    ASSERT_TRUE(flatpak({"build-export", (temp / "repo").string(), app.string()}));
    ASSERT_TRUE(
        flatpak({"--user", "remote-add", "--no-gpg-verify", "local", (temp / "repo").string()}));
    ASSERT_TRUE(flatpak({"--user", "install", "--noninteractive", "--no-deps", "local", id}));

    const auto exports = temp / "data/flatpak/exports/share";
    const auto exported = listing(exports);
    // An empty listing would let the loop below pass without checking a single file.
    EXPECT_FALSE(exported.empty());
    for (const auto& file : exported) {
        const auto name = std::filesystem::path(file).filename().string();
        // The installation's own indexes and caches.
        if (name == "index.theme" || name == "icon-theme.cache" || name == "mimeinfo.cache")
            continue;
        // The dot matters: without it, a longer id that merely begins with this one would pass.
        // The org.other.App.desktop planted above fails here if it is exported.
        EXPECT_TRUE(name.starts_with(id + ".")) << file;
    }
    for (const auto& file :
         {"applications/" + id + ".desktop", "icons/hicolor/scalable/apps/" + id + ".svg",
          "icons/hicolor/512x512/apps/" + id + ".png", "metainfo/" + id + ".metainfo.xml",
          "dbus-1/services/" + id + ".service"})
        EXPECT_NE(std::find(exported.begin(), exported.end(), file), exported.end()) << file;
    // Ends before the architecture, which is not checked. The branch is "master", flatpak's
    // default, as build-export was given none.
    const auto run = "Exec=/usr/bin/flatpak run --branch=master --arch=";
    const auto desktop = slurp(exports / "applications" / (id + ".desktop"));
    EXPECT_NE(desktop.find(run), std::string::npos) << desktop;
    // The main entry takes a URL: @@u and @@ enclose the arguments that --file-forwarding makes
    // reachable inside the sandbox.
    EXPECT_NE(desktop.find("--command=tavrin-shell --file-forwarding " + id + " --app-id " + id +
                           " @@u %u @@"),
              std::string::npos)
        << desktop;
    // An entry with a fixed address has no %u, so it gets no forwarding marks.
    EXPECT_NE(desktop.find("--command=tavrin-shell " + id + " --app-id " + id +
                           " https://shop.example.com/orders"),
              std::string::npos)
        << desktop;
    const auto service = slurp(exports / "dbus-1/services" / (id + ".service"));
    EXPECT_NE(service.find(run), std::string::npos) << service;
    // Searched apart from the prefix, so whatever flatpak puts between the two is left open.
    EXPECT_NE(service.find(id + " --gapplication-service --app-id " + id), std::string::npos)
        << service;
}

}  // namespace
}  // namespace tavrin::test
