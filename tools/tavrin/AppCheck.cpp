/*
 * Collects what is wrong with a bundle folder as a list of sentences. Each check reads its own
 * files and appends to one shared list, and leaves early only when the rest of it depends on what
 * failed, so a single run can report faults in several files. contents() turns the Failure thrown
 * by readFile() into such a fault, and JSON is parsed without exceptions for the same reason.
 */
#include "tools/tavrin/AppCheck.h"

#include <nlohmann/json.hpp>

#include "src/config/AppConfig.h"
#include "tools/tavrin/AppBundle.h"
#include "tools/tavrin/AppIcon.h"
#include "tools/tavrin/AppId.h"
#include "tools/tavrin/Commands.h"
#include "tools/tavrin/SiteFetcher.h"
#include "tools/tavrin/WebManifest.h"

namespace tavrin::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using Faults = std::vector<std::string>;

// The file's bytes, or absent with a fault when it cannot be read.
std::optional<std::string> contents(const fs::path& bundle, const std::string& name,
                                    Faults& faults) {
    try {
        return readFile(bundle / name);
    } catch (const Failure&) {
        faults.push_back(name + ": missing or unreadable");
        return std::nullopt;
    }
}

// Text that is no address at all counts as not https, so callers need only one message.
bool isHttps(const std::string& text) {
    auto url = Url::parse(text);
    return url && isHttpsAddress(*url);
}

void checkInfo(const fs::path& bundle, Faults& faults) {
    auto text = contents(bundle, "Info.json", faults);
    if (!text)
        return;
    auto info = Json::parse(*text, nullptr, false);
    if (info.is_discarded() || !info.is_object()) {
        faults.push_back("Info.json: not a JSON object");
        return;
    }
    // Missing, empty and non-string values all come back absent, which is why the faults below say
    // "is missing" for each of these cases.
    auto string = [&](const char* key) -> std::optional<std::string> {
        auto found = info.find(key);
        if (found == info.end() || !found->is_string() || found->get<std::string>().empty())
            return std::nullopt;
        return found->get<std::string>();
    };
    if (auto id = string("APP_ID")) {
        for (const auto& fault : appIdFaults(*id))
            faults.push_back("Info.json: APP_ID " + *id + ": " + fault);
    } else {
        faults.push_back("Info.json: APP_ID is missing");
    }
    auto token = string("APP_TOKEN");
    // This placeholder value counts as no token. tokenFromInput() refuses it and the demo's token
    // as well, so both ends keep the same rule.
    if (!token || *token == "missing_appid") {
        faults.push_back("Info.json: APP_TOKEN is missing");
    } else if (*token == demoToken) {
        faults.push_back("Info.json: APP_TOKEN is the demo's public token");
    }
    // The backend is optional: a bundle without the key is sound, as newApp() makes it when no
    // --backend is given. The type is tested before the text is taken, because get<std::string>()
    // throws on any other type.
    if (auto backend = info.find("API_BASE_URL");
        backend != info.end() && (!backend->is_string() || !isHttps(backend->get<std::string>())))
        faults.push_back("Info.json: API_BASE_URL is not an https address");
    if (!string("CFBundleShortVersionString"))
        faults.push_back("Info.json: CFBundleShortVersionString is missing");
    if (!string("CFBundleDisplayName"))
        faults.push_back("Info.json: CFBundleDisplayName is missing");
}

void checkConfig(const fs::path& bundle, Faults& faults) {
    auto text = contents(bundle, "bundled-config.json", faults);
    if (!text)
        return;
    std::string reason;
    auto config = AppConfig::decode(*text, &reason);
    if (!config) {
        faults.push_back("bundled-config.json: " + reason);
        return;
    }
    if (!isHttps(config->targetUrl))
        faults.push_back("bundled-config.json: targetUrl is not an https address");
}

void checkScripts(const fs::path& bundle, Faults& faults) {
    for (const auto& script : pageScripts) {
        std::error_code error;
        // symlink_status looks at the link itself and status at what it leads to. A link to a
        // deleted script exists for the first and not for the second, which tells "missing" from
        // "a link that leads nowhere". A folder of that name passes both and is reported as not a
        // file.
        auto link = fs::symlink_status(bundle / script, error);
        if (!fs::exists(link)) {
            faults.push_back(script + ": missing");
        } else if (!fs::exists(fs::status(bundle / script, error))) {
            faults.push_back(script + ": a link that leads nowhere");
        } else if (!fs::is_regular_file(fs::status(bundle / script, error))) {
            faults.push_back(script + ": not a file");
        }
    }
}

void checkRecordAndIcon(const fs::path& bundle, Faults& faults) {
    auto text = contents(bundle, "app.json", faults);
    if (!text)
        return;
    std::string reason;
    auto record = AppRecord::parse(*text, reason);
    if (!record) {
        faults.push_back("app.json: " + reason);
        return;
    }
    // A bad shortcut is noted and the loop goes on, so each of them is named and the icon is still
    // checked.
    for (const auto& shortcut : record->shortcuts) {
        if (!isHttps(shortcut.url))
            faults.push_back("app.json: shortcut \"" + shortcut.name + "\" has no https address");
    }
    // Tested before the icon is read, so that a record naming "../other.png" does not make the
    // check open a file outside the bundle.
    if (!staysInside(record->icon.file)) {
        faults.push_back("app.json: icon.file must be a path inside the bundle");
        return;
    }
    auto icon = contents(bundle, record->icon.file, faults);
    if (icon && !prepareIcon(*icon, false, reason))
        faults.push_back(record->icon.file + ": not a usable icon: " + reason);
}

void checkLaunchAssets(const fs::path& bundle, Faults& faults) {
    std::error_code error;
    bool logo = false;
    // One of the three is enough. They are the extensions writeAssets() clears before it writes a
    // new logo.
    for (const auto* name : {"LaunchLogo.svg", "LaunchLogo.png", "LaunchLogo.jpg"})
        logo = logo || fs::is_regular_file(bundle / "assets" / name, error);
    if (!logo)
        faults.push_back("assets: no LaunchLogo.svg, .png or .jpg");
    auto text = contents(bundle, "assets/colors.json", faults);
    if (!text)
        return;
    auto colors = Json::parse(*text, nullptr, false);
    // Broken JSON is not an object either, so it takes end() here and the first test below ends
    // the condition before the iterator is used. It gives the same fault as a missing or malformed
    // colour.
    auto background = colors.is_object() ? colors.find("LaunchBackgroundColor") : colors.end();
    if (!colors.is_object() || background == colors.end() || !background->is_string() ||
        !hexColor(background->get<std::string>()))
        faults.push_back("assets/colors.json: LaunchBackgroundColor must be a colour like #RRGGBB");
}

}  // namespace

// The order of the calls is the order of the report. It matters to failOnFaults(), which shows
// only the first fault: one in Info.json wins over one in the assets.
std::vector<std::string> checkBundle(const fs::path& bundle) {
    Faults faults;
    checkInfo(bundle, faults);
    checkConfig(bundle, faults);
    checkScripts(bundle, faults);
    checkRecordAndIcon(bundle, faults);
    checkLaunchAssets(bundle, faults);
    return faults;
}

}  // namespace tavrin::tool
