/*
 * Reads and writes the pieces of an app bundle and moves a finished bundle into place. AppRecord
 * turns app.json into a struct and back; its parser hands the reason for a refusal to the caller,
 * while the file helpers throw Failure. A StagedFolder makes a hidden sibling of the destination
 * when constructed, the caller fills path(), and commit() renames it over the destination. If
 * commit() is not reached or throws, the destructor deletes the staged folder.
 */
#include "tools/tavrin/AppBundle.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/tavrin/Commands.h"

namespace tavrin::tool {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The error_code form makes a folder that is missing or cannot be searched count as one without
// scripts instead of throwing, so resourcesDirectory() can try the next place. Links are followed,
// so a link to a script counts.
bool hasScripts(const fs::path& directory) {
    std::error_code error;
    for (const auto& script : pageScripts) {
        if (!fs::is_regular_file(directory / script, error))
            return false;
    }
    return true;
}

// A missing member and one of another type both come back absent. An empty string comes back as it
// is, so callers that need text test for that themselves.
std::optional<std::string> stringMember(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::string AppRecord::toJson() const {
    // Starts as an array because a default Json value is null: an app without shortcuts must give
    // [], which parse() accepts, and not null, which it refuses.
    Json shortcutList = Json::array();
    for (const auto& shortcut : shortcuts)
        shortcutList.push_back({{"name", shortcut.name}, {"url", shortcut.url}});
    Json document = {
        {"name", name},
        {"shortName", shortName},
        {"summary", summary},
        {"description", description},
        {"categories", categories},
        {"shortcuts", shortcutList},
        {"manifestUrl", manifestUrl ? Json(*manifestUrl) : Json(nullptr)},
        {"icon", {{"file", icon.file}, {"source", icon.source}, {"sha256", icon.sha256}}},
    };
    // Invalid UTF-8 has to be replaced in this first dump already, because prettyJson() parses the
    // text again and the parser throws on it.
    return prettyJson(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Stops at the first fault, and writes reason only then. Addresses are taken as plain strings
// here; checkBundle() is what holds the shortcuts to https.
std::optional<AppRecord> AppRecord::parse(std::string_view text, std::string& reason) {
    // With exceptions turned off, broken JSON gives a discarded value, which the next test turns
    // into a reason.
    auto document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        reason = "not a JSON object";
        return std::nullopt;
    }
    AppRecord record;
    // Pairs each required key with the member it fills, so the four texts share one rule and one
    // message.
    for (auto [key, slot] :
         {std::pair{"name", &record.name}, std::pair{"shortName", &record.shortName},
          std::pair{"summary", &record.summary}, std::pair{"description", &record.description}}) {
        auto value = stringMember(document, key);
        if (!value || value->empty()) {
            reason = std::string("\"") + key + "\" must be a non-empty string";
            return std::nullopt;
        }
        *slot = *value;
    }
    auto categories = document.find("categories");
    if (categories == document.end() || !categories->is_array()) {
        reason = "\"categories\" must be an array of strings";
        return std::nullopt;
    }
    for (const auto& category : *categories) {
        if (!category.is_string()) {
            reason = "\"categories\" must be an array of strings";
            return std::nullopt;
        }
        record.categories.push_back(category.get<std::string>());
    }
    auto shortcuts = document.find("shortcuts");
    if (shortcuts == document.end() || !shortcuts->is_array()) {
        reason = "\"shortcuts\" must be an array";
        return std::nullopt;
    }
    for (const auto& shortcut : *shortcuts) {
        auto name = shortcut.is_object() ? stringMember(shortcut, "name") : std::nullopt;
        auto url = shortcut.is_object() ? stringMember(shortcut, "url") : std::nullopt;
        if (!name || !url) {
            reason = "each shortcut needs a \"name\" and a \"url\"";
            return std::nullopt;
        }
        record.shortcuts.push_back({*name, *url});
    }
    // The one optional member: null, as toJson() writes for an app without a manifest, leaves it
    // absent, and so does a missing or non-string value.
    auto manifest = document.find("manifestUrl");
    if (manifest != document.end() && manifest->is_string())
        record.manifestUrl = manifest->get<std::string>();
    auto icon = document.find("icon");
    auto file =
        icon != document.end() && icon->is_object() ? stringMember(*icon, "file") : std::nullopt;
    // Past this test the icon is known to be an object, so the lookups below may dereference it.
    // Its source and digest may be missing and then become empty strings.
    if (!file) {
        reason = "\"icon.file\" must be a string";
        return std::nullopt;
    }
    record.icon = {*file, stringMember(*icon, "source").value_or(""),
                   stringMember(*icon, "sha256").value_or("")};
    return record;
}

fs::path resourcesDirectory() {
    // An empty variable counts as unset. One that names a folder without the scripts is an error
    // and does not fall through to the other places, so a mistyped override is noticed.
    if (const char* override = std::getenv("TAVRIN_RESOURCES_DIR"); override && *override) {
        if (!hasScripts(override))
            throw Failure{std::string("TAVRIN_RESOURCES_DIR (") + override +
                          ") does not hold the page scripts"};
        return override;
    }
    std::error_code error;
    // On Linux this link names the running executable. For /usr/bin/tavrin the two parent steps
    // give /usr, and the resources folder is looked for under that.
    auto tool = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto installed = tool.parent_path().parent_path() / TAVRIN_INSTALLED_RESOURCES_SUBDIR;
        if (hasScripts(installed))
            return installed;
    }
    if (hasScripts(TAVRIN_SOURCE_RESOURCES_DIR))
        return TAVRIN_SOURCE_RESOURCES_DIR;
    throw Failure{
        "the page scripts (tavrinweb-bridge.js, location-bridge.js) cannot be found: "
        "set TAVRIN_RESOURCES_DIR to the folder that holds them"};
}

// Judges the text alone, part by part: "a/../b" is refused although it would end up inside, while
// "a..b" passes because no whole part is "..". An empty path is refused too.
bool staysInside(const std::string& relative) {
    fs::path path(relative);
    if (path.empty() || path.is_absolute())
        return false;
    for (const auto& part : path) {
        if (part == "..")
            return false;
    }
    return true;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits, high half first: 0xAF becomes "af". The 32 bytes of a digest
    // thus make 64 characters.
    for (unsigned int index = 0; index < length; ++index) {
        hex += digits[digest[index] >> 4];
        hex += digits[digest[index] & 0xF];
    }
    return hex;
}

std::string randomToken() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw Failure{"the system's random generator failed"};
    // Base64 makes 4 characters from every 3 bytes begun: 32 bytes give 4 * 11 = 44, and one more
    // place holds the null that EVP_EncodeBlock adds. The last group has only 2 bytes, so one "="
    // is cut off below and the token has 43 characters.
    unsigned char encoded[4 * ((sizeof bytes + 2) / 3) + 1];
    int length = EVP_EncodeBlock(encoded, bytes, sizeof bytes);
    std::string token(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    while (!token.empty() && token.back() == '=')
        token.pop_back();
    for (auto& c : token) {
        if (c == '+') {
            c = '-';
        } else if (c == '/') {
            c = '_';
        }
    }
    return token;
}

std::string readFile(const fs::path& path) {
    std::error_code error;
    // On Linux a directory can be opened like a file and fails only when read, so it is caught
    // here with a message of its own.
    if (fs::is_directory(path, error))
        throw Failure{"cannot read " + path.string() + ": it is a directory"};
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Failure{"cannot read " + path.string()};
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad())
        throw Failure{"cannot read " + path.string()};
    return bytes.str();
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test because buffered bytes may be written only now: a full disk can show
    // up at this point. A failed open also ends in the same test.
    file.close();
    if (!file)
        throw Failure{"cannot write " + path.string()};
}

// Throws when the text is not JSON, so it is meant for text a JSON writer has just produced.
// Object keys come out sorted, since this Json type keeps them in order.
std::string prettyJson(const std::string& compact) {
    return Json::parse(compact).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

StagedFolder::StagedFolder(fs::path destination) : destination_(std::move(destination)) {
    // A bare name such as "shop" has no parent path and means the current folder. Staging beside
    // the destination keeps both on one file system, which a rename needs.
    auto parent = destination_.parent_path().empty() ? fs::path(".") : destination_.parent_path();
    std::error_code error;
    if (!fs::is_directory(parent, error))
        throw Failure{"the folder " + parent.string() + " does not exist"};
    // mkdtemp writes the chosen name over the six X in this same string. For /srv/shop the folder
    // is /srv/.shop.tavrin- and six characters.
    auto pattern = (parent / ("." + destination_.filename().string() + ".tavrin-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw Failure{"cannot make a folder in " + parent.string()};
    staging_ = pattern;
    // mkdtemp gives access to the owner alone; the finished bundle should be readable by others as
    // well, so the mode becomes 0755.
    fs::permissions(staging_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
}

StagedFolder::~StagedFolder() {
    if (committed_)
        return;
    std::error_code error;
    fs::remove_all(staging_, error);
}

void StagedFolder::commit(bool replace) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(destination_, error))) {
        if (!replace && !fs::is_empty(destination_, error))
            throw Failure{destination_.string() + " is not empty (use --force to replace it)"};
        // The old folder stays whole until the new one is in its place.
        auto old = staging_;
        // Built from the unique staging name, so the folder set aside does not collide with that
        // of another run.
        old += ".old";
        fs::rename(destination_, old, error);
        if (error)
            throw Failure{"cannot replace " + destination_.string() + ": " + error.message()};
        fs::rename(staging_, destination_, error);
        if (error) {
            // The outcome of putting the old folder back goes to a variable of its own, so that
            // the message still tells why the new one could not be moved.
            std::error_code ignored;
            fs::rename(old, destination_, ignored);
            throw Failure{"cannot write " + destination_.string() + ": " + error.message()};
        }
        // The new folder is already in place, so a leftover that cannot be deleted does not make
        // the commit fail.
        fs::remove_all(old, error);
    } else {
        fs::rename(staging_, destination_, error);
        if (error)
            throw Failure{"cannot write " + destination_.string() + ": " + error.message()};
    }
    committed_ = true;
}

}  // namespace tavrin::tool
