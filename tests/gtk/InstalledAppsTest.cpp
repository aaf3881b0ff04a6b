// Installed apps: the bundle found by id in the data directories, and the page scripts taken
// from the bundle or the shell's own installed copies.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ports/gtk/app/InstalledApps.h"
#include "ports/gtk/app/PageScripts.h"
#include "ports/gtk/app/ShellOptions.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace tavrin::gtk {

using namespace tavrin::gtk;

namespace {

// Points the XDG data variables into a temporary directory and follows an app from its id to its
// scripts: locateBundle finds the bundle's directory, AppIdentity::resolve reads its name and
// shortcuts and checks its id, and PageScripts::resolve picks the scripts that AppBundle then
// serves. Each of the three gives either a value or an error text in one variant. Taking the wrong
// alternative with std::get throws, which fails the test.
class InstalledAppsTest : public testing::Test {
protected:
    // Has to be declared before the two environment members, whose values are built from its path.
    test::TempDir temp;
    test::ScopedEnvironment dataHome{"XDG_DATA_HOME", (temp / "home").string()};
    // The XDG base directory rules say that relative entries are to be ignored, so the first entry
    // must not disturb the search. Of the other two, local is listed first and so outranks system.
    test::ScopedEnvironment dataDirs{"XDG_DATA_DIRS", "relative:" + (temp / "local").string() +
                                                          ":" + (temp / "system").string()};
};

TEST_F(InstalledAppsTest, FindsTheBundleInTheUsersDataThenTheSystemsInOrder) {
    const std::string id = "com.example.Shop";
    // The copies are added from the lowest rank to the highest, so each write must change the
    // answer. Starting with the user's copy would hide the order of the others.
    temp.write("system/tavrin/apps/" + id + "/Info.json", "{}");
    EXPECT_EQ(std::get<std::filesystem::path>(installed::locateBundle(id)),
              temp / "system/tavrin/apps" / id);
    temp.write("local/tavrin/apps/" + id + "/Info.json", "{}");
    EXPECT_EQ(std::get<std::filesystem::path>(installed::locateBundle(id)),
              temp / "local/tavrin/apps" / id);
    temp.write("home/tavrin/apps/" + id + "/Info.json", "{}");
    EXPECT_EQ(std::get<std::filesystem::path>(installed::locateBundle(id)),
              temp / "home/tavrin/apps" / id);
    EXPECT_EQ(std::get<std::string>(installed::locateBundle("com.example.Other")),
              "no installed app com.example.Other (looked for tavrin/apps/com.example.Other in "
              "$XDG_DATA_HOME and $XDG_DATA_DIRS)");
}

TEST_F(InstalledAppsTest, AnInstalledAppRunsUnderItsOwnIdNameAndShortcuts) {
    const std::string id = "com.example.Shop";
    temp.write("home/tavrin/apps/" + id + "/Info.json",
               R"({"APP_ID":"com.example.Shop","CFBundleDisplayName":"Example Shop"})");
    // Two of the four shortcuts survive: the second is dropped for its http address and the third
    // for having no name. The rest keep their order, so Cart moves from index 3 to index 1.
    temp.write("home/tavrin/apps/" + id + "/app.json",
               R"({"name":"Shop","shortcuts":[{"name":"Orders","url":"https://shop.example/o"},
                   {"name":"Plain","url":"http://shop.example/p"},{"url":"https://shop.example/x"},
                   {"name":"Cart","url":"https://shop.example/cart"}]})");
    temp.write("other/Info.json", R"({"APP_ID":"com.example.Other"})");
    ShellOptions options;
    options.appId = id;
    options.bundleDirectory = std::get<std::filesystem::path>(installed::locateBundle(id));
    auto identity = std::get<AppIdentity>(AppIdentity::resolve(options));
    EXPECT_EQ(identity.appId, id);
    EXPECT_EQ(identity.name, "Example Shop");
    // An ASSERT, because the lines below index into the list and must not run when it is shorter.
    ASSERT_EQ(identity.shortcuts.size(), 2u);
    EXPECT_EQ(identity.shortcuts[0].url, "https://shop.example/o");
    EXPECT_EQ(identity.shortcuts[1].name, "Cart");

    // The name falls back to app.json's, then to the id.
    temp.write("home/tavrin/apps/" + id + "/Info.json", R"({"APP_ID":"com.example.Shop"})");
    // The same options are resolved again after each change on disk, so the names have to be read
    // afresh. Without a display name in Info.json the result is "Shop".
    EXPECT_EQ(std::get<AppIdentity>(AppIdentity::resolve(options)).name, "Shop");
    // A bundle without app.json is still valid; it just leaves the id as the last choice for the
    // name.
    std::filesystem::remove(temp / "home/tavrin/apps" / id / "app.json");
    EXPECT_EQ(std::get<AppIdentity>(AppIdentity::resolve(options)).name, id);

    // A bundle under the id's folder that is another app is not run under this id.
    options.bundleDirectory = temp / "other";
    EXPECT_EQ(std::get<std::string>(AppIdentity::resolve(options)),
              "the bundle " + (temp / "other").string() +
                  " is not the app com.example.Shop (its Info.json names com.example.Other)");
}

TEST_F(InstalledAppsTest, PageScriptsComeFromTheBundleElseTheShellAndBrokenOnesAreAnError) {
    const auto shared = temp / "shared";
    temp.write("shared/tavrinweb-bridge.js", "shared bridge");
    temp.write("shared/location-bridge.js", "shared location");
    temp.write("own/tavrinweb-bridge.js", "own bridge");
    std::filesystem::create_directories(temp / "bare");
    std::filesystem::create_directories(temp / "dangling");
    // A relative link target is resolved from the link's own directory, so this one points to
    // nowhere.js directly under the temporary directory, which is never created.
    std::filesystem::create_symlink("../nowhere.js", temp / "dangling/location-bridge.js");
    // A directory carrying the script's name: the path exists, yet there is no text to read from
    // it.
    std::filesystem::create_directories(temp / "folder/tavrinweb-bridge.js");

    // The choice is made for each script separately. The bundle has only the first one, so the
    // second comes from the shared directory.
    auto scripts = std::get<PageScripts>(PageScripts::resolve(temp / "own", {shared}));
    AppBundle bundle(temp / "own", scripts);
    EXPECT_EQ(bundle.resource("tavrinweb-bridge", "js"), "own bridge");
    EXPECT_EQ(bundle.resource("location-bridge", "js"), "shared location");
    // The shell's directories are tried in order, and one that does not exist is passed over
    // instead of ending the search.
    auto bare = std::get<PageScripts>(PageScripts::resolve(temp / "bare", {temp / "none", shared}));
    EXPECT_EQ(AppBundle(temp / "bare", bare).resource("tavrinweb-bridge", "js"), "shared bridge");

    // The shared directory holds good copies of both scripts, so these errors show that a broken
    // script in the bundle is reported and not quietly replaced by the shell's copy.
    const std::pair<std::filesystem::path, std::string> broken[] = {
        {temp / "dangling", "page script " + (temp / "dangling/location-bridge.js").string() +
                                " is a link to ../nowhere.js, which does not exist"},
        {temp / "folder",
         "page script " + (temp / "folder/tavrinweb-bridge.js").string() + " cannot be read"},
    };
    for (const auto& [directory, reason] : broken)
        EXPECT_EQ(std::get<std::string>(PageScripts::resolve(directory, {shared})), reason);
    // With no copy anywhere, the error names the script along with the bundle and the directory
    // that were searched.
    EXPECT_EQ(std::get<std::string>(PageScripts::resolve(temp / "bare", {temp / "none"})),
              "page script tavrinweb-bridge.js is neither in the bundle " +
                  (temp / "bare").string() + " nor in the shell's resources (" +
                  (temp / "none").string() + ")");
}

}  // namespace
}  // namespace tavrin::gtk
