/*
 * Checks how a suggested download name becomes a reserved file in a temporary folder, using a
 * simulated file system whose clock is the virtual loop. prepareDestination() clears out old
 * entries, reduces the suggestion to a short last component, puts a UUID in front and creates the
 * file, trying again with another UUID if that fails. It returns the path, or nothing after three
 * failed attempts. Entries are dated against the same clock the folder reads, and failure switches
 * on the file system show which steps may fail without stopping a download.
 */
#include <gtest/gtest.h>

#include "ports/sim/SimFiles.h"
#include "ports/sim/VirtualMainLoop.h"
#include "src/base/Text.h"
#include "src/shell/DownloadFolder.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using namespace std::chrono_literals;
using Path = std::filesystem::path;

// The simulated file system hands out these two in this order when no UUID has been queued; queued
// ones are used first and do not advance the sequence.
const std::string firstUuid = "00000000-0000-4000-8000-000000000001";
const std::string secondUuid = "00000000-0000-4000-8000-000000000002";

// Repeats a whole unit, so times counts characters even when the unit takes several bytes: 18
// units of 11 bytes make 198 bytes.
std::string repeat(const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

class DownloadFolderTest : public testing::Test {
protected:
    // Moves the clock forward first, so that the greatest age used below, 1000 hours, does not
    // reach back before the clock's start.
    DownloadFolderTest() { loop.advance(1000h); }

    // Ages are taken from the virtual clock, because the real time would bear no relation to the
    // dates the folder compares.
    SimFiles::TimePoint ago(std::chrono::system_clock::duration age) const {
        return loop.systemNow() - age;
    }

    // Declaration order matters: the file system is built on the loop, and the folder on both.
    VirtualMainLoop loop;
    SimFiles files{loop};
    DownloadFolder downloads{files, loop};
    const Path folder = "/sim/tmp/TavrinDownloads";
};

// The whole tree is removed after the folder object exists, so the directories must be made on
// demand. The destination is already a file on return, which is what reserves its name.
TEST_F(DownloadFolderTest, TheFolderIsInTheTemporaryDirectoryAndCreatedWithItsParents) {
    EXPECT_EQ(downloads.folder(), folder);
    ASSERT_TRUE(files.remove("/sim"));
    auto destination = downloads.prepareDestination("report.pdf");
    EXPECT_EQ(destination, folder / (firstUuid + "-report.pdf"));
    EXPECT_EQ(files.kind("/sim/tmp"), SimFiles::Kind::directory);
    EXPECT_EQ(files.kind(folder), SimFiles::Kind::directory);
    EXPECT_EQ(files.kind(folder / (firstUuid + "-report.pdf")), SimFiles::Kind::file);
}

TEST_F(DownloadFolderTest, KeepsOnlyTheLastComponentOfTheSuggestedName) {
    struct Case {
        std::string suggested;
        std::string name;
    };
    // A NUL separates components like a slash, but not at the end: "a/b/" still gives "b", while
    // "evil" followed by a NUL gives "download". Those inputs pass an explicit length, since a
    // plain literal would stop at the NUL.
    for (const auto& [suggested, name] : {
             Case{"report.pdf", "report.pdf"},
             Case{"../../report.pdf", "report.pdf"},
             Case{"/etc/x", "x"},
             Case{"", "download"},
             Case{".", "download"},
             Case{"..", "download"},
             Case{"a/..", "download"},
             Case{"/", "download"},
             // Trailing slashes end no component: the last one is still the name.
             Case{"a/b/", "b"},
             Case{"a/b//", "b"},
             Case{"a/../", "download"},
             Case{std::string("../safe.txt\0evil", 16), "evil"},
             Case{std::string("evil\0", 5), "download"},
             Case{std::string("x\0..", 4), "download"},
             Case{"..hidden", "..hidden"},
             Case{"...", "..."},
             Case{" spaced  name .txt", " spaced  name .txt"},
             Case{"back\\slash.txt", "back\\slash.txt"},  // not a separator here
             Case{"caf\xC3\xA9 \xF0\x9F\x98\x80.txt", "caf\xC3\xA9 \xF0\x9F\x98\x80.txt"},
         }) {
        // Each case gets its own file system, so the UUID sequence starts again and every expected
        // path can use the first one.
        VirtualMainLoop freshLoop;
        SimFiles freshFiles{freshLoop};
        DownloadFolder folderUnderTest{freshFiles, freshLoop};
        const auto expected = folder / (firstUuid + "-" + name);
        EXPECT_EQ(folderUnderTest.prepareDestination(suggested), expected) << suggested;
        EXPECT_EQ(freshFiles.kind(expected), SimFiles::Kind::file) << suggested;
        EXPECT_EQ(DownloadFolder::safeName(suggested), name) << suggested;
    }
}

TEST(DownloadFolderNames, ThePlainNameDropsOnlyAUuidPrefix) {
    struct Case {
        Path destination;
        std::string plain;
    };
    // A prefix counts when it has the 8-4-4-4-12 grouping, hexadecimal digits of either case, a
    // hyphen after it and something left over. One prefix is removed, so a name that itself starts
    // with a UUID keeps it. The 9-3-4-4-12 case has the right length of 36 but its first hyphen in
    // the wrong place.
    for (const auto& [destination, plain] : {
             Case{Path("/sim/tmp/TavrinDownloads") / (firstUuid + "-report.pdf"), "report.pdf"},
             Case{"/x/" + firstUuid + "-" + firstUuid + "-a", firstUuid + "-a"},
             Case{"/x/3F2504E0-4F89-11D3-9A0C-0305E82C3301-Report", "Report"},
             Case{"/x/" + firstUuid + "-", firstUuid + "-"},  // nothing after it: kept whole
             Case{"/x/" + firstUuid + "_report.pdf", firstUuid + "_report.pdf"},
             Case{"/x/00000000-0000-4000-8000-00000000000g-report.pdf",
                  "00000000-0000-4000-8000-00000000000g-report.pdf"},
             Case{"/x/000000000-000-4000-8000-000000000001-report.pdf",
                  "000000000-000-4000-8000-000000000001-report.pdf"},
             Case{"/x/report.pdf", "report.pdf"},
         }) {
        EXPECT_EQ(DownloadFolder::plainName(destination), plain) << destination;
    }
}

TEST_F(DownloadFolderTest, LongNamesAreCutTo150CharactersThatFitInAFileNameKeepingTheExtension) {
    const std::string family =
        "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one cluster, 11 bytes
    const std::string accented = "e\xCC\x81";            // one cluster, 3 bytes
    const std::string eAcute = "\xC3\xA9";               // one cluster, 2 bytes
    struct Case {
        std::string suggested;
        std::string name;
    };
    // Two limits apply, 150 characters and 207 bytes, and the extension is paid for first. For 124
    // two-byte letters plus ".pdf", 207 less 4 leaves 203 bytes, so 101 letters fit and the result
    // has 206 bytes. For the 11-byte cluster, 18 take 198 bytes and a 19th would make 209, so it
    // is dropped whole instead of being split.
    for (const auto& [suggested, name] : {
             Case{repeat("a", 10'000), repeat("a", 150)},
             Case{repeat("a", 150), repeat("a", 150)},
             Case{repeat("a", 151), repeat("a", 150)},
             Case{"dir/" + repeat("b", 200), repeat("b", 150)},
             // Past 207 bytes (255 less the UUID, the hyphen and the engine's temporary suffix)
             // whole characters go as well.
             Case{repeat(family, 10'000), repeat(family, 18)},
             Case{repeat(accented, 149) + family + "x", repeat(accented, 69)},
             Case{repeat("a", 140) + repeat(family, 10), repeat("a", 140) + repeat(family, 6)},
             Case{repeat(eAcute, 103) + "a", repeat(eAcute, 103) + "a"},  // 207 bytes fit
             // The extension stays.
             Case{repeat(eAcute, 124) + ".pdf", repeat(eAcute, 101) + ".pdf"},  // 252 bytes
             Case{repeat("a", 200) + ".tar.gz", repeat("a", 147) + ".gz"},
             Case{repeat(family, 30) + ".jpeg", repeat(family, 18) + ".jpeg"},
             // Not an extension: too long, not letters and digits, or the whole name.
             Case{repeat("a", 200) + "." + repeat("b", 16), repeat("a", 150)},
             Case{repeat("a", 200) + ". and more", repeat("a", 150)},
             Case{"." + repeat("a", 300), "." + repeat("a", 149)},
         }) {
        const auto shown = DownloadFolder::safeName(suggested);
        EXPECT_EQ(shown, name) << graphemeCount(suggested);
        // 37 is the 36-character UUID with its hyphen and 11 the temporary suffix, so the longest
        // allowed name, 207 bytes, gives exactly 255.
        EXPECT_LE(shown.size() + 37 + 11, 255u);
    }
    EXPECT_EQ(downloads.prepareDestination(repeat(family, 10'000)),
              folder / (firstUuid + "-" + repeat(family, 18)));
}

TEST_F(DownloadFolderTest, ClearsOutEntriesOlderThanADayOrUndated) {
    struct Case {
        const char* name;
        std::optional<std::chrono::system_clock::duration> age;  // absent: no creation date
        bool kept;
    };
    // The limit is strict: exactly 24 hours stays and one nanosecond more goes. A future date has
    // a negative age and stays. The nanosecond case compiles where the system clock's duration is
    // fine enough to hold it without a cast.
    const std::vector<Case> cases = {
        {"25 hours", 25h, false},
        {"23 hours", 23h, true},
        {"exactly a day", 24h, true},
        {"a day and a nanosecond", 24h + 1ns, false},
        {"a day and a second", 24h + 1s, false},
        {"a minute", 1min, true},
        {"no date", std::nullopt, false},
        {"in the future", -1h, true},
    };
    for (const auto& [name, age, kept] : cases) {
        files.addFile(folder / name,
                      age ? std::optional<SimFiles::TimePoint>(ago(*age)) : std::nullopt);
    }
    // Far older than the limit but beside the folder, so it shows that the clearing does not reach
    // into the parent directory.
    files.addFile("/sim/tmp/outside", ago(1000h));
    ASSERT_TRUE(downloads.prepareDestination("new.bin"));
    for (const auto& [name, age, kept] : cases)
        EXPECT_EQ(files.exists(folder / name), kept) << name;
    EXPECT_TRUE(files.exists("/sim/tmp/outside"));
    EXPECT_TRUE(files.exists(folder / (firstUuid + "-new.bin")));
}

// An entry's own date decides. The old directory goes although a file inside is an hour old, and a
// link is judged and removed as itself, leaving its target in place.
TEST_F(DownloadFolderTest, OldDirectoriesGoWithTheirContentAndOldLinksGoAsLinks) {
    files.addDirectory(folder / "old-dir", ago(2 * 24h));
    files.addFile(folder / "old-dir/recent-inside", ago(1h));
    files.addFile("/home/user/precious", ago(1000h));
    files.addSymlink(folder / "old-link", "/home/user/precious", ago(2 * 24h));
    files.addSymlink(folder / "undated-link", "/home/user", std::nullopt);
    files.addSymlink(folder / "recent-link", "/home/user", ago(1h));
    ASSERT_TRUE(downloads.prepareDestination("x"));
    EXPECT_FALSE(files.exists(folder / "old-dir"));
    EXPECT_FALSE(files.exists(folder / "old-dir/recent-inside"));
    EXPECT_FALSE(files.exists(folder / "old-link"));
    EXPECT_FALSE(files.exists(folder / "undated-link"));
    EXPECT_EQ(files.kind(folder / "recent-link"), SimFiles::Kind::symlink);
    EXPECT_EQ(files.kind("/home/user/precious"), SimFiles::Kind::file);
}

TEST_F(DownloadFolderTest, EachDownloadGetsANewFile) {
    auto first = downloads.prepareDestination("same.txt");
    auto second = downloads.prepareDestination("same.txt");
    EXPECT_EQ(first, folder / (firstUuid + "-same.txt"));
    EXPECT_EQ(second, folder / (secondUuid + "-same.txt"));
}

TEST_F(DownloadFolderTest, NeverOverwritesOrWritesThroughALinkAndTriesFreshUuids) {
    const auto created = ago(1h);
    // Both obstacles match the queued UUIDs, so the first two attempts must fail. The link's
    // target does not exist: creating a file through the link would make it appear, which the last
    // check rules out.
    files.addFile(folder / "taken-report.pdf", created);
    files.addSymlink(folder / "linked-report.pdf", "/home/user/precious", created);
    files.queueUuid("taken");
    files.queueUuid("linked");
    auto destination = downloads.prepareDestination("report.pdf");
    EXPECT_EQ(destination, folder / (firstUuid + "-report.pdf"));
    EXPECT_EQ(files.createNewFileAttempts(),
              (std::vector<Path>{folder / "taken-report.pdf", folder / "linked-report.pdf",
                                 folder / (firstUuid + "-report.pdf")}));
    // The listing comes back sorted by path, not in order of creation, so the new file with its
    // leading zeros is first. The unchanged dates show that the two older entries were not
    // replaced.
    const auto entries = files.list(folder);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, folder / (firstUuid + "-report.pdf"));
    EXPECT_EQ(entries[1].path, folder / "linked-report.pdf");
    EXPECT_EQ(entries[1].creationDate, created);
    EXPECT_EQ(entries[2].path, folder / "taken-report.pdf");
    EXPECT_EQ(entries[2].creationDate, created);
    EXPECT_EQ(files.kind(folder / "linked-report.pdf"), SimFiles::Kind::symlink);
    EXPECT_FALSE(files.exists("/home/user/precious"));
}

TEST_F(DownloadFolderTest, GivesUpAfterThreeTakenNames) {
    for (const char* uuid : {"u1", "u2", "u3"}) {
        files.addFile(folder / (std::string(uuid) + "-a.txt"), ago(1h));
        files.queueUuid(uuid);
    }
    EXPECT_EQ(downloads.prepareDestination("a.txt"), std::nullopt);
    EXPECT_EQ(files.createNewFileAttempts().size(), 3u);
    // Now creation itself fails instead of the name being taken. The same limit of three applies,
    // and the log of attempts keeps growing, from 3 to 6.
    files.failures.createNewFile = true;
    EXPECT_EQ(downloads.prepareDestination("a.txt"), std::nullopt);
    EXPECT_EQ(files.createNewFileAttempts().size(), 6u);
}

// Each stage breaks a different step while the folder exists, so a destination is still returned.
// What could not be removed stays until a later call manages it: the third one clears both old
// files.
TEST_F(DownloadFolderTest, FailuresWhileClearingOutDoNotStopTheDownload) {
    files.addFile(folder / "old", ago(48h));
    files.failures.createDirectories = true;
    files.failures.list = true;
    EXPECT_EQ(downloads.prepareDestination("a"), folder / (firstUuid + "-a"));
    EXPECT_TRUE(files.exists(folder / "old"));

    files.failures.list = false;
    files.failures.remove = true;
    EXPECT_EQ(downloads.prepareDestination("b"), folder / (secondUuid + "-b"));
    EXPECT_TRUE(files.exists(folder / "old"));

    files.failures = {};
    files.addFile(folder / "older", ago(48h));
    ASSERT_TRUE(downloads.prepareDestination("c"));
    EXPECT_FALSE(files.exists(folder / "old"));
    EXPECT_FALSE(files.exists(folder / "older"));
}

// A failed directory creation is not treated as final: the three attempts to create the file are
// still made, and their failure is what yields no destination.
TEST_F(DownloadFolderTest, WithoutTheFolderThereIsNoDestination) {
    ASSERT_TRUE(files.remove("/sim/tmp"));
    files.failures.createDirectories = true;
    EXPECT_EQ(downloads.prepareDestination("a"), std::nullopt);
    EXPECT_EQ(files.createNewFileAttempts().size(), 3u);
}

}  // namespace
}  // namespace tavrin
