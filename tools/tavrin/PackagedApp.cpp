/*
 * Reads a bundle's JSON files into a PackagedApp and checks them, so that the code writing package
 * files can rely on its fields. PackagedApp::read goes through readJson and stringAt, which turn
 * an absent optional file or a value of the wrong type into "not there". What a package can't do
 * without then throws Failure, while a category, homepage or colour that doesn't fit is dropped.
 * displayLine, the one-line form of text used here, also serves the writers of the package files.
 */
#include "tools/tavrin/PackagedApp.h"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "src/app/ApplicationId.h"
#include "src/base/Url.h"
#include "tools/tavrin/Commands.h"

namespace tavrin::tool {
namespace {

// A missing optional file reads as an empty object, so lookups in it simply find nothing. A file
// that opens but is malformed fails even when it is optional: with exceptions off, the parser
// returns a discarded value, which is not an object.
nlohmann::json readJson(const std::filesystem::path& file, bool required) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        if (required)
            throw Failure{"cannot read " + file.string()};
        return nlohmann::json::object();
    }
    auto json = nlohmann::json::parse(stream, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object())
        throw Failure{file.string() + " is not a JSON object"};
    return json;
}

// A value of another type, such as a number, is treated like a missing key.
std::optional<std::string> stringAt(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Spelling out the ASCII ranges keeps the test independent of the locale and shuts out ';' and
// line breaks, which desktopEntry() relies on when it writes categories unescaped.
bool categoryName(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-'))
            return false;
    }
    return true;
}

// Accepts #1a2B3c but neither the short form #abc nor a colour name. metainfo() writes the value
// unescaped on the strength of this check.
bool hexColor(const std::string& text) {
    if (text.size() != 7 || text[0] != '#')
        return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

}  // namespace

// A gap is only remembered in space and written out when the next visible character arrives. That
// merges runs and drops a gap at the end, while the empty-line test drops one at the start: "  a
// \n b " becomes "a b".
std::string displayLine(const std::string& text) {
    std::string line;
    bool space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0085, U+2028 and U+2029 end lines too.
        const bool separator =
            (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) ||
            (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
              static_cast<unsigned char>(text[i + 2]) == 0xA9));
        if (c < 0x20 || c == 0x7F || c == ' ' || separator) {
            space = !line.empty();
            // Skips the remaining bytes of the separator, one after C2 and two after E2; the
            // loop's own step covers the first. Otherwise stray continuation bytes would end up in
            // the line.
            i += separator ? (c == 0xC2 ? 1 : 2) : 0;
            continue;
        }
        if (space)
            line += ' ';
        space = false;
        line += static_cast<char>(c);
    }
    return line;
}

PackagedApp PackagedApp::read(const std::filesystem::path& directory) {
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error))
        throw Failure{"bundle " + directory.string() + " is not a directory"};
    PackagedApp app;
    app.bundle = directory;
    const auto info = readJson(directory / "Info.json", true);
    const auto description = readJson(directory / "app.json", true);
    const auto config = readJson(directory / "bundled-config.json", false);

    app.id = stringAt(info, "APP_ID").value_or("");
    if (!validApplicationId(app.id))
        throw Failure{"APP_ID \"" + app.id + "\" in Info.json is not a valid application id"};
    app.version = stringAt(info, "CFBundleShortVersionString").value_or("");
    if (app.version.empty())
        throw Failure{"Info.json has no CFBundleShortVersionString"};
    // The name in app.json is used only if Info.json holds no string under its key.
    app.name = displayLine(
        stringAt(info, "CFBundleDisplayName").value_or(stringAt(description, "name").value_or("")));
    if (app.name.empty())
        throw Failure{"the app has no name (CFBundleDisplayName in Info.json, name in app.json)"};
    app.summary = displayLine(stringAt(description, "summary").value_or(""));
    if (app.summary.empty())
        app.summary = app.name;
    // Kept with its line breaks, because paragraphs() needs the blank lines to split it.
    app.description = stringAt(description, "description").value_or("");
    if (auto categories = description.find("categories");
        categories != description.end() && categories->is_array()) {
        for (const auto& category : *categories) {
            // Only plain category names: anything else could end the list or the line.
            if (category.is_string() && categoryName(category.get<std::string>()))
                app.categories.push_back(category.get<std::string>());
        }
    }
    if (auto shortcuts = description.find("shortcuts");
        shortcuts != description.end() && shortcuts->is_array()) {
        for (const auto& shortcut : *shortcuts) {
            const auto name = shortcut.is_object() ? stringAt(shortcut, "name") : std::nullopt;
            const auto url = shortcut.is_object() ? stringAt(shortcut, "url") : std::nullopt;
            const auto parsed = url ? Url::parse(*url) : std::nullopt;
            // A faulty shortcut stops the run instead of being skipped, so a shortcut's index,
            // which becomes N in shortcut-N, is still its position in app.json.
            if (!name || displayLine(*name).empty() || !parsed || parsed->scheme() != "https")
                throw Failure{"app.json: every shortcut needs a name and an absolute https url"};
            app.shortcuts.push_back({displayLine(*name), parsed->text()});
        }
    }
    // A target that is not https leaves homepage unset, and metainfo() then writes no homepage
    // link.
    if (auto target = stringAt(config, "targetUrl")) {
        if (auto parsed = Url::parse(*target); parsed && parsed->scheme() == "https")
            app.homepage = parsed->text();
    }
    if (auto color = stringAt(config, "primaryColor"); color && hexColor(*color))
        app.primaryColor = *color;

    std::optional<std::string> iconFile;
    if (auto icon = description.find("icon"); icon != description.end() && icon->is_object())
        iconFile = stringAt(*icon, "file");
    std::vector<std::filesystem::path> candidates;
    if (iconFile)
        candidates.push_back(*iconFile);
    // The file named in app.json is tried first, then the SVG, then the PNG. A named file that
    // does not exist therefore falls back to the standard ones, but one with a bad path or
    // extension throws.
    candidates.insert(candidates.end(), {"assets/AppIcon.svg", "assets/AppIcon.png"});
    for (const auto& candidate : candidates) {
        const auto relative = candidate.lexically_normal();
        // Normalising first brings any climb out of the bundle to the front: assets/../../x.png
        // becomes ../x.png and is refused, while a/../x.png becomes x.png and passes. The empty
        // test must precede the look at the first component.
        if (relative.is_absolute() || relative.empty() || *relative.begin() == "..")
            throw Failure{"app.json: the icon file must be inside the bundle"};
        const auto extension = relative.extension();
        if (extension != ".svg" && extension != ".png")
            throw Failure{"app.json: the icon must be an SVG or a PNG file"};
        // is_regular_file follows links, so a link has to be ruled out separately.
        if (std::filesystem::is_regular_file(directory / relative, error) &&
            !std::filesystem::is_symlink(directory / relative, error)) {
            app.icon = relative;
            break;
        }
    }
    if (app.icon.empty())
        throw Failure{"the bundle has no icon (assets/AppIcon.svg or assets/AppIcon.png)"};
    return app;
}

// For example, org.Example.My_App becomes org-example-my-app.
std::string PackagedApp::packageName() const {
    std::string package;
    for (char c : id) {
        if (c == '.' || c == '_')
            package += '-';
        else if (c >= 'A' && c <= 'Z')
            package += static_cast<char>(c - 'A' + 'a');
        else
            package += c;
    }
    return package;
}

}  // namespace tavrin::tool
