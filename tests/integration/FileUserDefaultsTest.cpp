/*
 * Exercises a key-value store of strings, byte data and booleans kept in one JSON file, using real
 * files in temporary directories. A typical persistence check changes values through one
 * FileUserDefaults and then builds a second one on the same path, so the expectation rests on what
 * reached the disk and not on memory. Other tests prepare the file by hand and check what loading
 * makes of it, or look past the store at the file's text, the directory listing or the inode
 * number. Each test creates its own TempDir, so no state passes between tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "ports/posix/FileUserDefaults.h"
#include "tests/support/TempDir.h"

namespace tavrin {

using namespace tavrin::posix;

namespace {

using test::TempDir;

// The result contains a NUL at index 0 and bytes from 0x80 up, so it breaks code that treats data
// as C strings or as UTF-8.
std::string allByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

// Directory iteration order is unspecified, so the names are sorted to let callers compare against
// a fixed list. Subdirectories are listed too.
std::vector<std::string> filesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileUserDefaults, ValuesOfEveryTypeSurviveANewInstance) {
    TempDir dir;
    const auto file = dir / "defaults.json";
    // Lengths 0 to 4 cover every base64 padding; the long one spans several encoding chunks.
    std::string longData;
    for (int i = 0; i < 200; ++i)
        longData += allByteValues();
    // Values with embedded NULs need an explicit length, because building a std::string from a
    // plain literal stops at the first NUL. The 256 bytes of "all" leave one byte over after
    // groups of three, the 51200 bytes of "long" leave two, so the padding differs at these sizes
    // as well.
    const std::vector<std::pair<std::string, std::string>> data = {
        {"empty", ""},
        {"one", std::string("\0", 1)},
        {"two", std::string("\0\xff", 2)},
        {"three", std::string("a\0b", 3)},
        {"four", std::string("\x00\x00\x00\x01", 4)},
        {"all", allByteValues()},
        {"long", longData},
    };
    // Quotes and control characters have to be escaped in JSON, and the last character of
    // "unicode" takes four bytes in UTF-8. A blank string must come back as a present value, not
    // as an absent one.
    const std::vector<std::pair<std::string, std::string>> strings = {
        {"text", "https://example.com/app?x=1&y=\"2\""},
        {"unicode", "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80"},
        {"blank", ""},
        {"controls", "line\nbreak\ttab"},
    };
    {
        // The inner scope destroys this instance before the second one loads, so nothing but the
        // file can carry the values over.
        FileUserDefaults defaults(file);
        for (const auto& [key, bytes] : data)
            defaults.setData("data." + key, bytes);
        for (const auto& [key, text] : strings)
            defaults.setString("string." + key, text);
        defaults.setBoolean("yes", true);
        defaults.setBoolean("no", false);
        EXPECT_TRUE(defaults.lastWriteSucceeded());
    }
    FileUserDefaults reloaded(file);
    for (const auto& [key, bytes] : data)
        EXPECT_EQ(reloaded.data("data." + key), bytes) << key;
    for (const auto& [key, text] : strings)
        EXPECT_EQ(reloaded.string("string." + key), text) << key;
    EXPECT_EQ(reloaded.boolean("yes"), true);
    EXPECT_EQ(reloaded.boolean("no"), false);
    // An unknown key gives nullopt, which keeps it apart from a stored blank string or false.
    EXPECT_EQ(reloaded.string("missing"), std::nullopt);
}

TEST(FileUserDefaults, TheFileHasTheDocumentedShape) {
    TempDir dir;
    FileUserDefaults defaults(dir / "defaults.json");
    defaults.setString("s", "text");
    defaults.setData("d", std::string("\0\x01", 2));
    defaults.setBoolean("b", true);
    // The store is still alive here, so the setters themselves must have written the file. If it
    // were missing, the empty fallback would make parse throw and fail the test.
    const auto document = nlohmann::json::parse(dir.read("defaults.json").value_or(""));
    // Comparing parsed documents ignores key order and whitespace. The data bytes 00 01 become the
    // six-bit groups 0, 0 and 4, which are the letters A, A and E, plus one "=" of padding.
    EXPECT_EQ(document, nlohmann::json::parse(R"({"values": {"s": {"string": "text"},
                                                             "d": {"data": "AAE="},
                                                             "b": {"bool": true}}})"));
}

TEST(FileUserDefaults, AValueReadAsAnotherTypeIsAbsent) {
    TempDir dir;
    const auto file = dir / "defaults.json";
    FileUserDefaults written(file);
    // The text "true" would pass for a boolean and is also well-formed base64, so only the
    // recorded kind can make the other two getters refuse it.
    written.setString("s", "true");
    written.setData("d", "text");
    written.setBoolean("b", true);
    written.setString("replaced", "text");
    // A key holds one value of one kind: setting a boolean drops the string stored under the same
    // key.
    written.setBoolean("replaced", false);
    FileUserDefaults reloaded(file);
    // The same rules must hold for values just set and for values parsed back from the file.
    for (const FileUserDefaults* defaults : {&written, &reloaded}) {
        EXPECT_EQ(defaults->data("s"), std::nullopt);
        EXPECT_EQ(defaults->boolean("s"), std::nullopt);
        EXPECT_EQ(defaults->string("d"), std::nullopt);
        EXPECT_EQ(defaults->boolean("d"), std::nullopt);
        EXPECT_EQ(defaults->string("b"), std::nullopt);
        EXPECT_EQ(defaults->data("b"), std::nullopt);
        EXPECT_EQ(defaults->string("replaced"), std::nullopt);
        EXPECT_EQ(defaults->boolean("replaced"), false);
    }
}

TEST(FileUserDefaults, RemoveForgetsTheKeyInMemoryAndOnDisk) {
    TempDir dir;
    const auto file = dir / "defaults.json";
    FileUserDefaults defaults(file);
    defaults.setString("keep", "k");
    defaults.setData("drop", "d");
    defaults.remove("drop");
    // Removing a key that was never set must leave the other entries alone.
    defaults.remove("never-set");
    EXPECT_EQ(defaults.data("drop"), std::nullopt);
    FileUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.data("drop"), std::nullopt);
    EXPECT_EQ(reloaded.string("keep"), "k");
}

TEST(FileUserDefaults, AMissingOrCorruptFileReadsAsEmptyAndIsLeftAlone) {
    // The base document is loadable and would give "v" for "k". Cases built from it therefore show
    // that the damage makes the whole file count as empty; cutting its 34 characters in half, for
    // example, ends the text right after the key "k".
    const std::string valid = R"({"values": {"k": {"string": "v"}}})";
    const struct {
        const char* name;
        std::optional<std::string> content;
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"garbage", "\x01\x02not json at all"},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"trailing garbage", valid + "}"},
        {"NUL bytes", std::string("{\"values\"\0: {}}", 15)},
        {"not UTF-8", "{\"values\": {\"k\": {\"string\": \"\xff\"}}}"},
        {"array root", R"([{"values": {"k": {"string": "v"}}}])"},
        {"values not an object", R"({"values": [{"k": {"string": "v"}}]})"},
        {"no values", R"({"k": {"string": "v"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.content)
            dir.write("defaults.json", *c.content);
        FileUserDefaults defaults(dir / "defaults.json");
        EXPECT_EQ(defaults.string("k"), std::nullopt);
        // Loading must not repair, truncate or create the file. For the "missing" case both sides
        // are nullopt, meaning there is still no file.
        EXPECT_EQ(dir.read("defaults.json"), c.content);
    }
}

TEST(FileUserDefaults, ADirectoryInPlaceOfTheFileReadsAsEmptyAndWritesFail) {
    TempDir dir;
    std::filesystem::create_directory(dir / "defaults.json");
    FileUserDefaults defaults(dir / "defaults.json");
    EXPECT_EQ(defaults.string("k"), std::nullopt);
    defaults.setString("k", "v");
    EXPECT_FALSE(defaults.lastWriteSucceeded());
    // The new value stays readable from memory although it could not be stored.
    EXPECT_EQ(defaults.string("k"), "v");
    // The failed write must leave nothing beside the directory that blocked it.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"defaults.json"});
}

TEST(FileUserDefaults, EntriesOfTheWrongShapeAreSkippedOneByOne) {
    TempDir dir;
    // The first three entries are well formed and must survive their broken neighbours. Among the
    // base64 cases, "AAE" is not a multiple of four characters long, and "A=AE" has its padding in
    // the middle.
    dir.write("defaults.json", R"({"values": {
        "string": {"string": "ok"},
        "data": {"data": "AAE="},
        "bool": {"bool": false},
        "number as string": {"string": 3},
        "string as bool": {"bool": "true"},
        "number as data": {"data": 12},
        "two kinds": {"string": "a", "bool": true},
        "no kind": {},
        "unknown kind": {"int": 3},
        "bare value": "text",
        "null": null,
        "base64 too short": {"data": "AAE"},
        "base64 bad padding": {"data": "A=AE"},
        "base64 bad letter": {"data": "AA*="},
        "base64 with space": {"data": "AA E="}
    }})");
    FileUserDefaults defaults(dir / "defaults.json");
    EXPECT_EQ(defaults.string("string"), "ok");
    EXPECT_EQ(defaults.data("data"), std::string("\0\x01", 2));
    EXPECT_EQ(defaults.boolean("bool"), false);
    // Each bad key is read through all three getters, so an entry such as "two kinds" may not be
    // settled in favour of either kind.
    for (const char* key : {"number as string", "string as bool", "number as data", "two kinds",
                            "no kind", "unknown kind", "bare value", "null", "base64 too short",
                            "base64 bad padding", "base64 bad letter", "base64 with space"}) {
        EXPECT_EQ(defaults.string(key), std::nullopt) << key;
        EXPECT_EQ(defaults.data(key), std::nullopt) << key;
        EXPECT_EQ(defaults.boolean(key), std::nullopt) << key;
    }
}

TEST(FileUserDefaults, WritesReplaceTheFileAndLeaveNoTemporaryFiles) {
    TempDir dir;
    dir.write("defaults.json", R"({"values": {"old": {"bool": true}}})");
    dir.write("neighbour.txt", "untouched");
    FileUserDefaults defaults(dir / "defaults.json");
    // Five sets and one removal give several replacements in a row, so a leftover from an earlier
    // one would show in the listing below.
    for (int i = 0; i < 5; ++i)
        defaults.setString("k" + std::to_string(i), "v");
    defaults.remove("k0");
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"defaults.json", "neighbour.txt"}));
    FileUserDefaults reloaded(dir / "defaults.json");
    // The entry loaded at the start must be carried along when the file is replaced.
    EXPECT_EQ(reloaded.boolean("old"), true);
    EXPECT_EQ(reloaded.string("k0"), std::nullopt);
    EXPECT_EQ(reloaded.string("k4"), "v");
}

// Every write replaces the file with a new one, so the file's inode tells whether a call wrote.
ino_t inodeOf(const std::filesystem::path& file) {
    struct stat status {};
    // A failed stat gives 0, so a file that disappears also counts as changed. Compare numbers
    // around a single write only: once the old file is gone, a second replacement may be given its
    // freed inode number.
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(FileUserDefaults, OnlyCallsThatChangeAValueWrite) {
    // A change is judged by kind as well as content: storing "t" as data over the string "t" has
    // to write, while setting an equal value of the same kind must not.
    const struct {
        const char* name;
        std::function<void(FileUserDefaults&)> call;
        bool writes;
    } cases[] = {
        {"string set again", [](auto& d) { d.setString("text", "t"); }, false},
        {"data set again", [](auto& d) { d.setData("bytes", std::string("\0b", 2)); }, false},
        {"bool set again", [](auto& d) { d.setBoolean("on", true); }, false},
        {"absent key removed", [](auto& d) { d.remove("never-set"); }, false},
        {"string changed", [](auto& d) { d.setString("text", "u"); }, true},
        {"bool changed", [](auto& d) { d.setBoolean("on", false); }, true},
        {"same text as another kind", [](auto& d) { d.setData("text", "t"); }, true},
        {"new key", [](auto& d) { d.setBoolean("other", true); }, true},
        {"present key removed", [](auto& d) { d.remove("text"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "defaults.json";
        {
            FileUserDefaults defaults(file);
            defaults.setString("text", "t");
            defaults.setData("bytes", std::string("\0b", 2));
            defaults.setBoolean("on", true);
        }
        // A fresh instance makes the call compare against values loaded from disk, including the
        // bytes decoded from base64.
        FileUserDefaults defaults(file);
        const auto before = inodeOf(file);
        const auto content = dir.read("defaults.json");
        c.call(defaults);
        // This also holds for the calls that write nothing, so an instance that has not written
        // yet reports success.
        EXPECT_TRUE(defaults.lastWriteSucceeded());
        EXPECT_EQ(inodeOf(file) != before, c.writes);
        if (!c.writes) {
            // The inode would stay the same if the file were rewritten in place, so the text is
            // compared too.
            EXPECT_EQ(dir.read("defaults.json"), content);
        }
    }
}

TEST(FileUserDefaults, RemovingFromAnEmptyStoreCreatesNoFile) {
    TempDir dir;
    FileUserDefaults defaults(dir / "config" / "defaults.json");
    defaults.remove("legacy-flag");
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    // Neither the constructor nor a removal without effect may create the parent directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

TEST(FileUserDefaults, AfterAFailedWriteTheNextCallWritesEvenIfItChangesNothing) {
    TempDir dir;
    dir.write("blocker", "a file where a directory should be");
    const auto file = dir / "blocker" / "defaults.json";
    FileUserDefaults defaults(file);
    defaults.setString("k", "v");
    // The rest of the test means nothing unless this write failed, hence ASSERT instead of EXPECT.
    ASSERT_FALSE(defaults.lastWriteSucceeded());
    std::filesystem::remove(dir / "blocker");
    // Memory already holds "v", so the value alone gives no reason to write. The earlier failure
    // must be remembered, or the file would stay behind memory for good.
    defaults.setString("k", "v");
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    EXPECT_EQ(FileUserDefaults(file).string("k"), "v");
}

TEST(FileUserDefaults, MissingParentDirectoriesAreCreatedOnTheFirstWrite) {
    TempDir dir;
    const auto file = dir / "app" / "support" / "defaults.json";
    FileUserDefaults defaults(file);
    // Constructing the store leaves the disk untouched; the directories appear with the first
    // value set.
    EXPECT_FALSE(std::filesystem::exists(dir / "app"));
    defaults.setBoolean("b", true);
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    EXPECT_EQ(FileUserDefaults(file).boolean("b"), true);
}

TEST(FileUserDefaults, AFailedWriteStillChangesTheValueInMemory) {
    TempDir dir;
    dir.write("blocker", "a file where a directory should be");
    FileUserDefaults defaults(dir / "blocker" / "defaults.json");
    defaults.setString("k", "v");
    EXPECT_FALSE(defaults.lastWriteSucceeded());
    EXPECT_EQ(defaults.string("k"), "v");
    // Removal takes effect in memory as well, while the path is still blocked.
    defaults.remove("k");
    EXPECT_EQ(defaults.string("k"), std::nullopt);
    EXPECT_EQ(dir.read("blocker"), "a file where a directory should be");
}

TEST(FileUserDefaults, StringsThatAreNotUtf8AreStoredWithReplacementCharacters) {
    TempDir dir;
    FileUserDefaults defaults(dir / "defaults.json");
    // The same invalid byte is stored both ways. As data it is base64 text, "/w==", and comes back
    // exactly; as a string it must become valid UTF-8, so 0xff turns into U+FFFD, the bytes EF BF
    // BD, and the original byte is lost.
    defaults.setData("bytes", "\xff");
    defaults.setString("text", "a\xff");
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    FileUserDefaults reloaded(dir / "defaults.json");
    EXPECT_EQ(reloaded.data("bytes"), "\xff");
    EXPECT_EQ(reloaded.string("text"), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace tavrin
