#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::tool {

// What app.json records about the app, for packaging and for later refreshes: the names and
// texts a desktop shows, the menu categories, the shortcuts, where the manifest and the icon
// came from, and the icon's digest (a changed icon is a changed identity).
struct AppRecord {
    struct Shortcut {
        std::string name;
        std::string url;
    };
    struct Icon {
        std::string file;  // relative to the bundle, e.g. assets/AppIcon.png
        std::string source;
        std::string sha256;
    };

    std::string name;
    std::string shortName;
    std::string summary;
    std::string description;
    std::vector<std::string> categories;
    std::vector<Shortcut> shortcuts;
    std::optional<std::string> manifestUrl;
    Icon icon;

    std::string toJson() const;
    // Absent when the text is not such a record; reason then says what is wrong.
    static std::optional<AppRecord> parse(std::string_view text, std::string& reason);
};

// The page scripts every bundle carries as files of its own.
inline const std::vector<std::string> pageScripts = {"tavrinweb-bridge.js", "location-bridge.js"};

// The folder holding the page scripts: $TAVRIN_RESOURCES_DIR, else share/tavrin beside an
// installed tool, else the source tree the tool was built from. Throws Failure when none has
// both scripts.
std::filesystem::path resourcesDirectory();

// True for a relative path that stays inside the folder it is relative to (no "..").
bool staysInside(const std::string& relative);

// Lower-case hexadecimal SHA-256.
std::string sha256Hex(std::string_view bytes);
// 32 random bytes from the system's generator, in URL-safe base64 without padding.
std::string randomToken();

// Whole-file helpers that throw Failure naming the file.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);
// JSON text with two-space indentation and a final line break; text that is not UTF-8 is
// replaced rather than refused.
std::string prettyJson(const std::string& compact);

// A folder built beside its destination and moved into place whole, so that the destination
// is either untouched or complete. Destroying it before commit() removes the build.
class StagedFolder {
public:
    explicit StagedFolder(std::filesystem::path destination);
    ~StagedFolder();
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    const std::filesystem::path& path() const { return staging_; }
    // Replaces the destination (an empty or absent folder, or any folder when replace is true)
    // with the staged one.
    void commit(bool replace);

private:
    std::filesystem::path destination_;
    std::filesystem::path staging_;
    bool committed_ = false;
};

}  // namespace tavrin::tool
