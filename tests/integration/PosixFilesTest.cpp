/*
 * Exercises PosixFiles on a real file system, with symbolic links, modes and ownership set up to
 * catch it following a link or accepting a directory that others could use. A PosixFiles rests on
 * a PrivateDirectory, which is its temporary directory; the tests of opening go through
 * PosixFiles::open, the rest through the helper filesIn. The last two tests put a DownloadFolder
 * on top, with a VirtualMainLoop as its clock.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>

#include "ports/posix/PosixFiles.h"
#include "ports/posix/PrivateDirectory.h"
#include "ports/sim/VirtualMainLoop.h"
#include "src/shell/DownloadFolder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace tavrin {

using namespace tavrin::posix;
using namespace tavrin::sim;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnvironment;
using test::TempDir;

// symlink_status looks at the link itself, so a dangling link still counts. With the error_code
// overload a missing path gives false instead of throwing.
bool isLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// Files whose temporary directory is a private one inside dir.
PosixFiles filesIn(const TempDir& dir) {
    // ASSERT macros need a function returning void, so a failure here leaves as an exception.
    std::string error;
    auto directory = PrivateDirectory::open(dir / "private", error);
    if (!directory)
        throw std::runtime_error(error);  // the test reports it as its failure
    return PosixFiles(std::move(*directory));
}

// Uses lstat so that a link's own mode is seen, not its target's. The mask strips the file type:
// 040700 for a directory becomes 0700. A path that cannot be read gives 0, which matches none of
// the modes expected here.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(PosixFiles, TheTemporaryDirectoryIsPrivateToThisUser) {
    TempDir dir;
    std::string error;
    // "app" does not exist yet, so opening has to make the parent as well.
    auto files = PosixFiles::open(dir / "app/cache", error);
    ASSERT_TRUE(files) << error;
    EXPECT_EQ(files->temporaryDirectory(), dir / "app/cache");
    EXPECT_EQ(modeOf(dir / "app/cache"), 0700u);
    // Made once, it is taken again as it is.
    EXPECT_TRUE(PosixFiles::open(dir / "app/cache", error)) << error;

    // Without a directory, this user's own place, made private the same way.
    ScopedEnvironment cache("XDG_CACHE_HOME", (dir / "xdg").string());
    auto standard = PosixFiles::open(std::nullopt, error);
    ASSERT_TRUE(standard) << error;
    EXPECT_EQ(standard->temporaryDirectory(), dir / "xdg/tavrin");
    EXPECT_EQ(modeOf(dir / "xdg/tavrin"), 0700u);
    // A relative XDG_CACHE_HOME counts as unset, so the default falls back to .cache under HOME.
    ScopedEnvironment noCache("XDG_CACHE_HOME", "relative/is/ignored");
    ScopedEnvironment home("HOME", (dir / "home").string());
    EXPECT_EQ(PrivateDirectory::defaultPath(), dir / "home/.cache/tavrin");
}

TEST(PosixFiles, APlantedOrSharedDirectoryIsRefused) {
    TempDir dir;
    // The modes are set with chmod because those given by create_directory are cut by the umask.
    // With 0700 here, the link is the only reason left to refuse "link".
    fs::create_directory(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    fs::create_directory(dir / "shared");
    ::chmod((dir / "shared").c_str(), 0755);
    fs::create_directory(dir / "group");
    ::chmod((dir / "group").c_str(), 0770);
    dir.write("file", "x");
    fs::create_directory_symlink(dir / "missing", dir / "dangling");
    struct Case {
        const char* name;
        const char* reason;
    };
    // The message must name both the reason and the path. The two modes differ in kind: 0755 lets
    // others only read and enter, 0770 gives full access to the group alone, and either is too
    // much.
    for (const auto& [name, reason] : {
             Case{"link", "is a symbolic link"},
             Case{"dangling", "is a symbolic link"},
             Case{"shared", "is open to other users (mode 0755)"},
             Case{"group", "is open to other users (mode 0770)"},
             Case{"file", "is not a directory"},
         }) {
        // A fresh string for each case, so text from an earlier refusal cannot satisfy the checks.
        std::string error;
        EXPECT_FALSE(PosixFiles::open(dir / name, error)) << name;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        EXPECT_NE(error.find((dir / name).string()), std::string::npos) << error;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));  // the link was not followed to make it
    EXPECT_EQ(modeOf(dir / "shared"), 0755u);   // and nothing was changed to make it pass
}

TEST(PosixFiles, ADirectoryOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory away";
    TempDir dir;
    // Mode 0700 leaves the owner as the only thing wrong with this directory.
    fs::create_directory(dir / "theirs");
    ::chmod((dir / "theirs").c_str(), 0700);
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(PosixFiles::open(dir / "theirs", error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

TEST(PosixFiles, CreatesDirectoriesWithTheirParents) {
    TempDir dir;
    PosixFiles files = filesIn(dir);
    EXPECT_TRUE(files.createDirectories(dir / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    // The new directory gets the same private mode as the temporary one.
    EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
    // A directory that already exists counts as success, so callers may repeat the call. A regular
    // file in its place, or as a parent, is a failure.
    EXPECT_TRUE(files.createDirectories(dir / "a/b/c"));
    dir.write("file", "x");
    EXPECT_FALSE(files.createDirectories(dir / "file"));
    EXPECT_FALSE(files.createDirectories(dir / "file/sub"));
}

TEST(PosixFiles, ListsEntriesAsThemselvesSortedByName) {
    TempDir dir;
    PosixFiles files = filesIn(dir);
    // Entries are made in an order other than that of their names, and one directory has a file in
    // it. The list must come back sorted, without "inner", and with links under their own paths
    // even where the target is missing.
    dir.write("outside/target", "x");
    dir.write("list/b-file", "x");
    fs::create_directory(dir / "list/c-dir");
    dir.write("list/c-dir/inner", "x");
    fs::create_symlink(dir / "outside", dir / "list/a-link");
    fs::create_symlink(dir / "missing", dir / "list/d-dangling");
    std::vector<fs::path> paths;
    for (const auto& entry : files.list(dir / "list"))
        paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<fs::path>{dir / "list/a-link", dir / "list/b-file",
                                            dir / "list/c-dir", dir / "list/d-dangling"}));
    // A path that cannot be listed gives an empty result, the same as an empty directory; the
    // caller gets no error to tell them apart.
    EXPECT_TRUE(files.list(dir / "missing").empty());
    EXPECT_TRUE(files.list(dir / "list/b-file").empty());
    // A link to a directory is not listed through.
    EXPECT_TRUE(files.list(dir / "list/a-link").empty());
}

TEST(PosixFiles, CreationDatesAreBirthTimes) {
    TempDir dir;
    PosixFiles files = filesIn(dir);
    const auto before = std::chrono::system_clock::now();
    dir.write("dated/file", "x");
    fs::create_directory(dir / "dated/dir");
    // With no target to ask, the date of this entry can only be that of the link itself.
    fs::create_symlink(dir / "missing", dir / "dated/dangling");
    const auto after = std::chrono::system_clock::now();
    const auto entries = files.list(dir / "dated");
    ASSERT_EQ(entries.size(), 3u);
    // The first entry decides whether the test is skipped; past this point every entry must have a
    // date.
    if (!entries[0].creationDate)
        GTEST_SKIP() << "the file system keeps no birth times";
    for (const auto& entry : entries) {
        ASSERT_TRUE(entry.creationDate) << entry.path;
        // File system timestamps may lag the clock by up to a tick.
        EXPECT_GE(*entry.creationDate, before - 1s) << entry.path;
        EXPECT_LE(*entry.creationDate, after + 1s) << entry.path;
    }
}

TEST(PosixFiles, CreatesOnlyNewPrivateFiles) {
    TempDir dir;
    PosixFiles files = filesIn(dir);
    EXPECT_TRUE(files.createNewFile(dir / "new"));
    EXPECT_EQ(dir.read("new"), "");
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "new").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Only the owner may read or write the new file, and the exact mode is compared, so any extra
    // bit fails.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    dir.write("existing", "keep");
    EXPECT_FALSE(files.createNewFile(dir / "existing"));
    EXPECT_EQ(dir.read("existing"), "keep");

    dir.write("target", "keep");
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(files.createNewFile(dir / "link"));
    EXPECT_EQ(dir.read("target"), "keep");

    // A plain create-if-missing open would follow this link and make the file it points to.
    // Creation must be exclusive, which treats the link itself as something already there.
    fs::create_symlink(dir / "would-be-created", dir / "dangling");
    EXPECT_FALSE(files.createNewFile(dir / "dangling"));
    EXPECT_FALSE(fs::exists(dir / "would-be-created"));
    EXPECT_TRUE(isLink(dir / "dangling"));

    // Unlike createDirectories, this call does not make missing parents.
    EXPECT_FALSE(files.createNewFile(dir / "no-such-dir/file"));
}

TEST(PosixFiles, RemovesFilesAndTreesButNeverFollowsLinks) {
    TempDir dir;
    PosixFiles files = filesIn(dir);
    dir.write("outside/keep", "x");
    dir.write("outside/sub/keep", "x");
    dir.write("file", "x");
    dir.write("tree/a/b/c", "x");
    dir.write("tree/d", "x");
    // This link sits inside the tree, so the recursive removal meets it on the way down and has to
    // delete the link, not descend into "outside".
    fs::create_symlink(dir / "outside", dir / "tree/a/link-to-outside");
    fs::create_symlink(dir / "outside", dir / "link-to-dir");
    fs::create_symlink(dir / "outside/keep", dir / "link-to-file");

    EXPECT_TRUE(files.remove(dir / "file"));
    EXPECT_FALSE(fs::exists(dir / "file"));
    EXPECT_TRUE(files.remove(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_TRUE(files.remove(dir / "link-to-dir"));
    // fs::exists would follow the link and also say no if only the target had gone; isLink proves
    // that the link itself was removed.
    EXPECT_FALSE(isLink(dir / "link-to-dir"));
    EXPECT_TRUE(files.remove(dir / "link-to-file"));
    EXPECT_FALSE(isLink(dir / "link-to-file"));
    EXPECT_EQ(dir.read("outside/keep"), "x");
    EXPECT_EQ(dir.read("outside/sub/keep"), "x");

    // Removing something that is not there is reported as a failure, not as done.
    EXPECT_FALSE(files.remove(dir / "missing"));
}

TEST(PosixFiles, UuidsAreRandomAndCanonical) {
    TempDir dir;
    PosixFiles files = filesIn(dir);
    // The fixed 4 is the version digit of a random UUID and [89ab] its variant digit; letters must
    // be lower case.
    const std::regex canonical(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto first = files.newUuid();
    const auto second = files.newUuid();
    EXPECT_TRUE(std::regex_match(first, canonical)) << first;
    EXPECT_TRUE(std::regex_match(second, canonical)) << second;
    EXPECT_NE(first, second);
}

TEST(PosixFiles, DownloadDestinationsClearOutPlantedLinksWithoutFollowingThem) {
    TempDir dir;
    PosixFiles files = filesIn(dir);
    VirtualMainLoop loop;
    // Every entry made now must look more than a day old to the folder.
    const auto lag = std::chrono::system_clock::now() + 25h - loop.systemNow();
    if (lag > 0s)
        loop.advance(std::chrono::duration_cast<MainLoop::Duration>(lag));
    DownloadFolder downloads(files, loop);

    // The temporary directory is "private" inside dir, so this is the same folder that the next
    // lines fill through dir.write.
    const auto folder = files.temporaryDirectory() / "TavrinDownloads";
    dir.write("outside/precious", "keep");
    dir.write("private/TavrinDownloads/old/inner", "x");
    fs::create_symlink(dir / "outside", folder / "link-to-dir");
    fs::create_symlink(dir / "outside/precious", folder / "link-to-file");

    // Only the last component of the suggested name may survive; used as given, it would climb out
    // of the folder.
    const auto destination = downloads.prepareDestination("../outside/precious");
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->parent_path(), folder);
    EXPECT_TRUE(std::regex_match(destination->filename().string(),
                                 std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}-precious")))
        << *destination;
    // The one entry left is the new destination, so the old tree and both links are gone.
    EXPECT_EQ(files.list(folder).size(), 1u);
    EXPECT_FALSE(isLink(folder / "link-to-dir"));
    EXPECT_FALSE(isLink(folder / "link-to-file"));
    EXPECT_FALSE(fs::exists(folder / "old"));
    EXPECT_EQ(dir.read("outside/precious"), "keep");
    // "precious" is still the only entry outside, so nothing was created there either.
    EXPECT_EQ(files.list(dir / "outside").size(), 1u);
}

TEST(PosixFiles, ALongNameOfWideCharactersStillGetsAFile) {
    TempDir dir;
    PosixFiles files = filesIn(dir);
    VirtualMainLoop loop;
    DownloadFolder downloads(files, loop);
    std::string name;
    // Each round adds three code points of 4, 3 and 4 bytes, so the name reaches 2200 bytes.
    // Common file systems allow 255 per name and count bytes, not characters, so a limit on
    // characters alone would not be enough.
    for (int i = 0; i < 200; ++i)
        name += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const auto destination = downloads.prepareDestination(name + ".pdf");
    ASSERT_TRUE(destination);
    // The file itself must exist, which shows that the shortened name was accepted by the file
    // system.
    EXPECT_TRUE(fs::exists(*destination));
}

}  // namespace
}  // namespace tavrin
