/*
 * Builds a small sample bundle on disk and runs the packaging tool on it as a separate process.
 * Construction writes the bundle, a test may then alter single JSON members, and only after that
 * does it call the tool, which reads the files as they are at that moment. Everything lies under
 * the fixture's temporary directory, so each test has its own copy.
 */
#include "tests/package/PackageFixture.h"

#include <algorithm>
#include <fstream>

namespace tavrin::test {

// bundle is computed from temp, so temp must stay declared before it in the class: members are
// initialised in declaration order.
PackageTest::PackageTest() : bundle(temp / "bundle") {
    writeBundle();
}

void PackageTest::writeBundle() {
    // Removing the folder first also drops files a test has added, which overwriting alone would
    // leave behind.
    std::filesystem::remove_all(bundle);
    temp.write("bundle/Info.json", nlohmann::json{{"APP_ID", appId},
                                                  {"API_BASE_URL", "https://api.example.com"},
                                                  {"APP_TOKEN", "package-test-token"},
                                                  {"CFBundleShortVersionString", "1.0"},
                                                  {"CFBundleDisplayName", "Trail Shop"}}
                                       .dump());
    // Some values are deliberately awkward: "Bad;Category" contains the character that separates
    // list entries in desktop files, the description has a blank line, and manifestUrl is null.
    temp.write(
        "bundle/app.json",
        nlohmann::json{
            {"name", "Trail Shop"},
            {"shortName", "Trail"},
            {"summary", "Gear for the trail"},
            {"description", "Boots, tents and maps.\n\nOrders follow you offline."},
            {"categories", {"Network", "Bad;Category"}},
            {"shortcuts", {{{"name", "Orders"}, {"url", "https://shop.example.com/orders"}}}},
            {"manifestUrl", nullptr},
            {"icon",
             {{"file", "assets/AppIcon.svg"},
              {"source", "https://shop.example.com/icon.svg"},
              {"sha256", "00"}}}}
            .dump());
    temp.write("bundle/bundled-config.json",
               R"({"targetUrl":"https://shop.example.com","primaryColor":"#336699"})");
    temp.write("bundle/assets/AppIcon.svg",
               "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 8 8'>"
               "<rect width='8' height='8' fill='#369'/></svg>");
    temp.write("bundle/assets/colors.json", R"({"LaunchBackgroundColor":"#336699"})");
}

void PackageTest::setInfo(const std::string& key, nlohmann::json value) {
    rewrite("Info.json", key, std::move(value));
}

void PackageTest::setDescription(const std::string& key, nlohmann::json value) {
    rewrite("app.json", key, std::move(value));
}

// Reads, changes and writes back one file, leaving its other members as they were. The file must
// already exist in the bundle; a key that is absent is added.
void PackageTest::rewrite(const std::string& file, const std::string& key, nlohmann::json value) {
    auto json = nlohmann::json::parse(*temp.read("bundle/" + file));
    json[key] = std::move(value);
    temp.write("bundle/" + file, json.dump());
}

ProcessResult PackageTest::tavrin(const std::vector<std::string>& arguments) const {
    // env sets the variable for the child only, so the test process keeps its own environment. The
    // assignment has to come before the program's path.
    std::vector<std::string> command{"SOURCE_DATE_EPOCH=1700000000", TAVRIN_TOOL_PATH, "package"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProcess("/usr/bin/env", command);
}

std::string PackageTest::buildDeb(const std::filesystem::path& folder) const {
    auto result = tavrin({"deb", bundle.string(), "--out", folder.string(), "--maintainer",
                          maintainer, "--license", "MIT"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The empty check also protects the size() - 1 below from wrapping round.
    if (result.exitCode != 0 || result.out.empty())
        return "";
    // Drops the newline after the path: "/tmp/a.deb\n" becomes "/tmp/a.deb".
    return result.out.substr(0, result.out.size() - 1);
}

std::vector<std::string> PackageTest::listing(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // With an error code in place of exceptions, a missing folder gives the end iterator at once
    // and so an empty list.
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        // is_directory() follows links, so a link to a folder needs the second test to be listed.
        // The iterator does not descend into it.
        if (!entry->is_directory() || entry->is_symlink())
            files.push_back(entry->path().lexically_relative(folder).string());
    }
    // Directory order is unspecified; sorting makes results comparable between runs.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace tavrin::test
