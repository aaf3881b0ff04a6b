// Keeping a finished download in the user's Downloads folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "ports/gtk/presenter/DownloadSaver.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace tavrin::gtk {

using namespace tavrin::gtk;

namespace {

namespace fs = std::filesystem;

// Covers how a finished download gets its place: the name for each numbered copy, the copying
// itself, and the choice of folder. Saved copies take the first free name in the series that
// numberedName gives for 0, 1, 2 and so on. A refused or failed copy yields an empty result and
// puts the reason in the error string passed by the caller.
std::string repeat(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

TEST(DownloadSaverTest, CopiesAreNumberedLikeAFileManagerNumbersThem) {
    struct Case {
        std::string name;
        int number;
        std::string numbered;
    };
    // Number 0 keeps the name, other numbers go before the extension. A leading dot does not start
    // an extension, and .tar.gz stays together while v1.2.zip only splits off .zip. The long names
    // are cut to 255 bytes: 247 a's, four bytes of " (3)" and four of ".pdf"; or one a and 123
    // two-byte characters, again 247, plus eight.
    for (const auto& [name, number, numbered] : {
             Case{"report.pdf", 0, "report.pdf"},
             Case{"report.pdf", 1, "report (1).pdf"},
             Case{"report.pdf", 12, "report (12).pdf"},
             Case{"archive.tar.gz", 2, "archive (2).tar.gz"},
             Case{"notes", 1, "notes (1)"},
             Case{".profile", 1, ".profile (1)"},
             Case{".config.json", 1, ".config (1).json"},
             Case{"v1.2.zip", 1, "v1.2 (1).zip"},
             Case{"trailing.", 1, "trailing (1)."},
             // Too long for one more suffix: the stem gives way, a character is never split.
             Case{std::string(250, 'a') + ".pdf", 3, std::string(247, 'a') + " (3).pdf"},
             Case{"a" + repeat("\xC3\xA9", 127) + ".txt", 1,
                  "a" + repeat("\xC3\xA9", 123) + " (1).txt"},
         }) {
        EXPECT_EQ(DownloadSaver::numberedName(name, number), numbered) << name;
    }
}

class DownloadSaverCopyTest : public testing::Test {
protected:
    // Must stay the first member, because the two paths below are built from it in declaration
    // order.
    test::TempDir temp;
    fs::path file = temp.write("cache/0f6c1b6e-0000-4000-8000-000000000001-report.pdf", "new");
    // Only a path; nothing creates the folder here, so each test decides whether it exists
    // beforehand.
    fs::path folder = temp / "Downloads";
};

TEST_F(DownloadSaverCopyTest, NeverReplacesAnythingAndNeverWritesThroughALink) {
    fs::create_directories(folder);
    temp.write("Downloads/report.pdf", "older");
    // Links planted under the next names: one to a file elsewhere, one dangling.
    const auto elsewhere = temp.write("elsewhere.pdf", "keep");
    fs::create_symlink(elsewhere, folder / "report (1).pdf");
    // An existence check that follows links reports a dangling link as absent, so the name would
    // seem free and writing to it would create the link's target. The copy has to treat the link
    // itself as taking the name.
    fs::create_symlink(temp / "nothing-here.pdf", folder / "report (2).pdf");

    std::string error;
    const auto saved = DownloadSaver::saveCopy(file, folder, "report.pdf", error);
    ASSERT_TRUE(saved) << error;
    // Numbers 0, 1 and 2 are taken by the file and the two links, so 3 is the first free one.
    EXPECT_EQ(*saved, folder / "report (3).pdf");
    EXPECT_EQ(temp.read("Downloads/report (3).pdf"), "new");
    EXPECT_EQ(temp.read("Downloads/report.pdf"), "older");
    EXPECT_EQ(temp.read("elsewhere.pdf"), "keep");
    EXPECT_FALSE(fs::exists(temp / "nothing-here.pdf"));

    const auto again = DownloadSaver::saveCopy(file, folder, "report.pdf", error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(*again, folder / "report (4).pdf");
}

TEST_F(DownloadSaverCopyTest, CreatesTheFolderAndRefusesNamesThatLeaveIt) {
    std::string error;
    // Neither Downloads nor the folder inside it exists yet, so missing parents have to be created
    // as well.
    const auto saved = DownloadSaver::saveCopy(file, folder / "new", "report.pdf", error);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(temp.read("Downloads/new/report.pdf"), "new");

    // The explicit length 3 keeps the null byte in the last name; as a C string it would end after
    // "a" and pass for a harmless name.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../report.pdf", "a/b", std::string("a\0b", 3)}) {
        // Cleared each time so that a message left from the previous name cannot satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(DownloadSaver::saveCopy(file, folder, name, error)) << name;
        EXPECT_FALSE(error.empty());
    }
    // The two entries are cache and Downloads. A "../report.pdf" that got through would be a
    // third.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2)
        << "something was written beside the folder";
}

TEST_F(DownloadSaverCopyTest, AFailedCopyLeavesNothingBehind) {
    std::string error;
    EXPECT_FALSE(DownloadSaver::saveCopy(temp / "gone.pdf", folder, "report.pdf", error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    // A directory opens but cannot be read as a file: the created copy is removed again.
    fs::create_directories(temp / "a-directory");
    EXPECT_FALSE(DownloadSaver::saveCopy(temp / "a-directory", folder, "report.pdf", error));
    EXPECT_FALSE(fs::exists(folder / "report.pdf"));
}

TEST(DownloadSaverFolderTest, XdgDownloadDirWinsWhenItIsAnAbsolutePath) {
    {
        // The inner block ends this setting before the relative one is made, so the two never
        // overlap.
        test::ScopedEnvironment absolute("XDG_DOWNLOAD_DIR", "/srv/somewhere/Downloads");
        EXPECT_EQ(DownloadSaver::downloadsFolder(), "/srv/somewhere/Downloads");
    }
    test::ScopedEnvironment relative("XDG_DOWNLOAD_DIR", "relative/Downloads");
    // The fallback folder depends on the machine, so the test only requires that the relative
    // value is ignored and the result is absolute.
    EXPECT_NE(DownloadSaver::downloadsFolder(), "relative/Downloads");
    EXPECT_TRUE(DownloadSaver::downloadsFolder().is_absolute());
}

}  // namespace
}  // namespace tavrin::gtk
