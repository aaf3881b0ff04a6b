#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace tavrin::test {

// A small app bundle as `tavrin app new` writes it, in a temporary folder, and the tool that
// packages it.
class PackageTest : public testing::Test {
public:
    static constexpr const char* appId = "com.example.Trail_Shop";
    static constexpr const char* packageName = "com-example-trail-shop";
    static constexpr const char* maintainer = "Ana Example <ana@example.com>";

    PackageTest();

    // Writes the bundle afresh, undoing every change.
    void writeBundle();

    // Changes the bundle: a member of Info.json or app.json.
    void setInfo(const std::string& key, nlohmann::json value);
    void setDescription(const std::string& key, nlohmann::json value);

    // `tavrin package ARGUMENTS...` with SOURCE_DATE_EPOCH fixed.
    ProcessResult tavrin(const std::vector<std::string>& arguments) const;
    // `tavrin package deb` of the bundle into folder; the .deb's path (empty on failure).
    std::string buildDeb(const std::filesystem::path& folder) const;

    // Every file and link under folder, relative to it, in order.
    static std::vector<std::string> listing(const std::filesystem::path& folder);

    TempDir temp;
    std::filesystem::path bundle;

private:
    void rewrite(const std::string& file, const std::string& key, nlohmann::json value);
};

}  // namespace tavrin::test
