/*
 * Exercises DirectoryBundle against real directories: each test fills a TempDir, builds a bundle
 * on it and compares what infoString and resource return. The contents of Info.json have to be on
 * disk before the bundle is constructed, while resources are looked up by a name and an extension
 * joined with a dot. An absent value is std::nullopt, which the tests keep apart from a value that
 * is present but empty.
 */
#include <gtest/gtest.h>

#include "ports/posix/DirectoryBundle.h"
#include "tests/support/TempDir.h"

namespace tavrin {

using namespace tavrin::posix;

namespace {

using test::TempDir;

TEST(DirectoryBundle, InfoStringsAreTheStringMembersOfInfoJson) {
    TempDir dir;
    dir.write("Info.json", R"({"AppName": "Tavrin", "Empty": "", "Count": 3, "Flag": true,
                              "List": ["a"], "Object": {"a": "b"}, "Nothing": null})");
    DirectoryBundle bundle(dir.path());
    EXPECT_EQ(bundle.root(), dir.path());
    EXPECT_EQ(bundle.infoString("AppName"), "Tavrin");
    EXPECT_EQ(bundle.infoString("Empty"), "");
    // Values of other JSON types are not converted to text, and "appname" shows that the key must
    // match in case.
    for (const char* key : {"Count", "Flag", "List", "Object", "Nothing", "Missing", "appname"}) {
        EXPECT_EQ(bundle.infoString(key), std::nullopt) << key;
    }
}

TEST(DirectoryBundle, MissingOrUnusableInfoJsonGivesNoValues) {
    const struct {
        const char* name;
        // std::nullopt means the file is not written at all, whereas "" writes a file of zero
        // bytes.
        std::optional<std::string> content;
    } cases[] = {
        {"missing", std::nullopt},          {"empty", ""},
        {"corrupt", R"({"AppName": "Tav)"}, {"array", R"(["AppName", "Tavrin"])"},
        {"string", R"("AppName")"},         {"not UTF-8", "{\"AppName\": \"\xff\xfe\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.content)
            dir.write("Info.json", *c.content);
        // An unusable Info.json must not stop the bundle from serving resources.
        dir.write("page.html", "<p>");
        DirectoryBundle bundle(dir.path());
        EXPECT_EQ(bundle.infoString("AppName"), std::nullopt);
        EXPECT_EQ(bundle.resource("page", "html"), "<p>");
    }
}

TEST(DirectoryBundle, InfoJsonIsReadOnceAtConstruction) {
    TempDir dir;
    dir.write("Info.json", R"({"Version": "1"})");
    DirectoryBundle bundle(dir.path());
    dir.write("Info.json", R"({"Version": "2"})");
    EXPECT_EQ(bundle.infoString("Version"), "1");
}

TEST(DirectoryBundle, ResourcesAreTheBytesOfNameDotExtension) {
    TempDir dir;
    // The length is explicit because the first byte is NUL; without it the string would be empty.
    const std::string binary("\x00\x01\xff\r\n\x00", 6);
    dir.write("icon.png", binary);
    dir.write("empty.txt", "");
    dir.write("archive.tar.gz", "gz");
    dir.write("noext.", "dot");
    std::filesystem::create_directory(dir / "folder.d");
    DirectoryBundle bundle(dir.path());

    EXPECT_EQ(bundle.resource("icon", "png"), binary);
    EXPECT_EQ(bundle.resource("empty", "txt"), "");
    EXPECT_EQ(bundle.resource("archive.tar", "gz"), "gz");
    EXPECT_EQ(bundle.resource("noext", ""), "dot");
    EXPECT_EQ(bundle.resource("icon", "PNG"), std::nullopt);
    EXPECT_EQ(bundle.resource("missing", "png"), std::nullopt);
    EXPECT_EQ(bundle.resource("folder", "d"), std::nullopt);
}

// Name, dot and extension are joined before the path is used, so {"x", "."} would mean "x.." and
// {".", "txt"} would mean "..txt". A NUL cuts a C path short: "file\0x" plus ".txt" would open
// "file".
TEST(DirectoryBundle, NamesThatCouldLeaveTheRootGiveNothing) {
    TempDir outside;
    outside.write("secret.txt", "secret");
    // Each refused name below would reach one of these files if it were used as given.
    for (const char* file :
         {"inner/file.txt", "..txt", "...txt", "x..", "x...", "file", "noext."}) {
        outside.write(std::filesystem::path("bundle") / file, "reachable");
    }
    DirectoryBundle bundle(outside / "bundle");

    const struct {
        std::string name;
        std::string extension;
    } cases[] = {
        {"../secret", "txt"},
        {"inner/../../secret", "txt"},
        {"inner/file", "txt"},
        {".", "txt"},
        {"..", "txt"},
        {"x", "."},
        {"x", ".."},
        {std::string("file\0x", 6), "txt"},
        {"noext", std::string("\0x", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundle.resource(c.name, c.extension), std::nullopt)
            << "name " << c.name << " extension " << c.extension;
    }
}

}  // namespace
}  // namespace tavrin
