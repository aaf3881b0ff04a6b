/*
 * Turns the JSON of a web app manifest into a WebManifest and holds the URL helpers that compare
 * origins and scopes. process works in order of dependence: the start address is checked against
 * the page's origin, the id and the default scope come from the start address, and shortcuts are
 * checked against the final scope. A member that fails its check falls back to a default or is
 * left out, often with a line in notes; a source that is not a JSON object gives no manifest at
 * all.
 */
#include "tools/tavrin/WebManifest.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "src/base/Text.h"
#include "tools/tavrin/PageHead.h"

namespace tavrin::tool {
namespace {

using Json = nlohmann::json;

// A missing key, a value that is not a string and a blank string all come back as nullopt, so
// callers need a single test. Other text has its whitespace collapsed: "  My   App " gives "My
// App".
std::optional<std::string> text(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    auto value = collapseWhitespace(found->get<std::string>());
    if (value.empty())
        return std::nullopt;
    return value;
}

// The part of a URL up to its path, the path itself, without query and fragment.
Url originAndPath(const Url& url, std::string path) {
    // Rebuilt from scheme, host and port, which is what drops the query and fragment. path has to
    // begin with a slash, or it would run into the host, and the result is dereferenced on the
    // understanding that it parses.
    return *Url::parse(siteAddress(url) + path);
}

// The default scope: the start address's directory.
Url defaultScope(const Url& startUrl) {
    auto path = startUrl.path();
    auto slash = path.rfind('/');
    // Keeps everything up to and including the last slash: "/app/index.html" gives "/app/", and
    // "/app/" stays as it is. A path without a slash gives "/".
    return originAndPath(startUrl, slash == std::string::npos ? "/" : path.substr(0, slash + 1));
}

const std::set<std::string>& orientations() {
    static const std::set<std::string> values = {"any",
                                                 "natural",
                                                 "landscape",
                                                 "landscape-primary",
                                                 "portrait",
                                                 "landscape-secondary",
                                                 "portrait-primary",
                                                 "portrait-secondary"};
    return values;
}

// Reads one entry of the icons list. An entry that is not an object or has no string src is
// dropped without a note; a src that does not resolve, or a purpose with no known word, is dropped
// with one.
std::optional<ManifestIcon> icon(const Json& entry, const Url& manifestUrl,
                                 std::vector<std::string>& notes) {
    if (!entry.is_object())
        return std::nullopt;
    auto src = entry.find("src");
    if (src == entry.end() || !src->is_string())
        return std::nullopt;
    auto url = manifestUrl.resolve(src->get<std::string>());
    if (!url) {
        notes.push_back("manifest icon \"" + src->get<std::string>() +
                        "\" ignored: not a valid address");
        return std::nullopt;
    }
    ManifestIcon result{*url, {}, asciiLowercased(text(entry, "type").value_or("")), {}};
    std::istringstream sizes(asciiLowercased(text(entry, "sizes").value_or("")));
    for (std::string size; sizes >> size;)
        result.sizes.push_back(size);
    // A missing or blank purpose counts as "any". Unknown words are passed over, so "maskable
    // badge" keeps maskable, while "badge" alone leaves the set empty and the icon is dropped
    // below.
    std::istringstream purposes(asciiLowercased(text(entry, "purpose").value_or("any")));
    for (std::string purpose; purposes >> purpose;) {
        if (purpose == "any") {
            result.purposes.insert(IconPurpose::any);
        } else if (purpose == "maskable") {
            result.purposes.insert(IconPurpose::maskable);
        } else if (purpose == "monochrome") {
            result.purposes.insert(IconPurpose::monochrome);
        }
    }
    if (result.purposes.empty()) {
        notes.push_back("manifest icon " + url->text() + " ignored: no purpose it names is known");
        return std::nullopt;
    }
    return result;
}

}  // namespace

std::optional<std::string> originOf(const Url& url) {
    if (!url.scheme() || !url.host())
        return std::nullopt;
    auto scheme = asciiLowercased(*url.scheme());
    std::optional<std::uint16_t> port = url.port();
    if (!port) {
        if (scheme == "https") {
            port = 443;
        } else if (scheme == "http") {
            port = 80;
        }
    }
    auto host = asciiLowercased(*url.host());
    // A host with a colon in it is an IPv6 address; without brackets its colons could not be told
    // from the one before the port.
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return scheme + "://" + host + (port ? ":" + std::to_string(*port) : "");
}

// Unlike originOf this gives text for building further addresses: 443 is left out for https, other
// ports the URL names are kept, and a missing scheme or host becomes empty text instead of
// nullopt.
std::string siteAddress(const Url& url) {
    auto scheme = asciiLowercased(url.scheme().value_or(""));
    auto host = asciiLowercased(url.host().value_or(""));
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    auto text = scheme + "://" + host;
    if (url.port() && !(scheme == "https" && *url.port() == 443))
        text += ":" + std::to_string(*url.port());
    return text;
}

bool sameOrigin(const Url& a, const Url& b) {
    auto first = originOf(a);
    // Without the test on first, two URLs that both lack an origin would compare equal as two
    // empty optionals.
    return first && first == originOf(b);
}

bool withinScope(const Url& url, const Url& scope) {
    // A plain string prefix, not a comparison by path segment: the scope "/app/" holds
    // "/app/page", and the scope "/app" holds both "/app/page" and "/apple".
    return sameOrigin(url, scope) && url.path().starts_with(scope.path());
}

Url withoutFragment(const Url& url) {
    auto hash = url.text().find('#');
    if (hash == std::string::npos)
        return url;
    return *Url::parse(url.text().substr(0, hash));
}

// Gives "#RRGGBB" in upper case and drops alpha: "#0af8" becomes "#00AAFF" and "#11223380" becomes
// "#112233". Other digit counts, a lone "#" and named colours give nullopt.
std::optional<std::string> hexColor(std::string_view value) {
    auto trimmed = collapseWhitespace(value);
    if (trimmed.size() < 2 || trimmed[0] != '#')
        return std::nullopt;
    auto digits = trimmed.substr(1);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    std::string rgb;
    if (digits.size() == 3 || digits.size() == 4) {
        for (std::size_t index = 0; index < 3; ++index)
            rgb += std::string(2, digits[index]);
    } else if (digits.size() == 6 || digits.size() == 8) {
        rgb = digits.substr(0, 6);
    } else {
        return std::nullopt;
    }
    for (auto& c : rgb)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "#" + rgb;
}

std::optional<WebManifest> WebManifest::process(std::string_view source, const Url& manifestUrl,
                                                const Url& documentUrl,
                                                std::vector<std::string>& notes) {
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value that
    // the next test catches.
    auto json = Json::parse(source, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        notes.push_back("manifest " + manifestUrl.text() + " ignored: not a JSON object");
        return std::nullopt;
    }
    WebManifest manifest;
    manifest.address = manifestUrl;

    // The page itself is the start address unless a usable one replaces it. start_url resolves
    // against the manifest but must share the page's origin, so "/" in a manifest served from
    // another host is ignored.
    manifest.startUrl = documentUrl;
    if (auto start = json.find("start_url"); start != json.end() && start->is_string()) {
        auto resolved = manifestUrl.resolve(start->get<std::string>());
        if (!resolved) {
            notes.push_back("manifest start_url ignored: not a valid address");
        } else if (!sameOrigin(*resolved, documentUrl)) {
            notes.push_back("manifest start_url " + resolved->text() +
                            " ignored: not on the page's origin");
        } else {
            manifest.startUrl = *resolved;
        }
    }

    manifest.id = withoutFragment(manifest.startUrl);
    if (auto id = json.find("id"); id != json.end() && id->is_string()) {
        auto resolved = originAndPath(manifest.startUrl, "/").resolve(id->get<std::string>());
        if (!resolved || !sameOrigin(*resolved, manifest.startUrl)) {
            notes.push_back("manifest id ignored: not on the start address's origin");
        } else {
            manifest.id = withoutFragment(*resolved);
        }
    }

    // Set first, so that a scope turned down below leaves the default in place: with a start path
    // of "/app/index.html" the scope "/shop/" is ignored and "/app/" stays.
    manifest.scope = defaultScope(manifest.startUrl);
    if (auto scope = json.find("scope"); scope != json.end() && scope->is_string()) {
        auto resolved = manifestUrl.resolve(scope->get<std::string>());
        if (!resolved || !sameOrigin(*resolved, documentUrl)) {
            notes.push_back("manifest scope ignored: not on the page's origin");
        } else if (!withinScope(manifest.startUrl, *resolved)) {
            notes.push_back("manifest scope " + resolved->text() +
                            " ignored: it does not contain the start address");
        } else {
            // Rebuilt without query and fragment, since withinScope compares origin and path
            // alone.
            manifest.scope = originAndPath(*resolved, resolved->path());
        }
    }

    manifest.name = text(json, "name");
    manifest.shortName = text(json, "short_name");
    manifest.description = text(json, "description");
    // slot points at the field of manifest to fill, so both colours share one set of rules. A
    // value hexColor does not read, such as "red", leaves the field empty and is quoted in a note.
    for (auto [key, slot] : {std::pair{"theme_color", &manifest.themeColor},
                             std::pair{"background_color", &manifest.backgroundColor}}) {
        auto value = text(json, key);
        if (!value)
            continue;
        *slot = hexColor(*value);
        if (!*slot)
            notes.push_back(std::string("manifest ") + key + " \"" + *value +
                            "\" ignored: only hexadecimal colours are read");
    }
    if (auto orientation = text(json, "orientation")) {
        if (orientations().contains(*orientation)) {
            manifest.orientation = *orientation;
        } else {
            notes.push_back("manifest orientation \"" + *orientation + "\" ignored: unknown");
        }
    }

    // Entries that are not strings or are blank are skipped without a note; the rest keep their
    // order and any duplicates.
    if (auto categories = json.find("categories");
        categories != json.end() && categories->is_array()) {
        for (const auto& category : *categories) {
            if (!category.is_string())
                continue;
            auto value = asciiLowercased(collapseWhitespace(category.get<std::string>()));
            if (!value.empty())
                manifest.categories.push_back(value);
        }
    }

    if (auto icons = json.find("icons"); icons != json.end() && icons->is_array()) {
        for (const auto& entry : *icons) {
            if (auto found = icon(entry, manifestUrl, notes))
                manifest.icons.push_back(std::move(*found));
        }
    }

    if (auto shortcuts = json.find("shortcuts"); shortcuts != json.end() && shortcuts->is_array()) {
        for (const auto& entry : *shortcuts) {
            if (!entry.is_object())
                continue;
            auto name = text(entry, "name");
            auto address = entry.find("url");
            if (!name || address == entry.end() || !address->is_string()) {
                notes.push_back("manifest shortcut ignored: it needs a name and a url");
                continue;
            }
            auto url = manifestUrl.resolve(address->get<std::string>());
            // Checked against the scope settled above, so shortcuts have to be read after it.
            if (!url || !withinScope(*url, manifest.scope)) {
                notes.push_back("manifest shortcut \"" + *name +
                                "\" ignored: its url is outside the app's scope");
                continue;
            }
            manifest.shortcuts.push_back({*name, *url});
        }
    }
    return manifest;
}

}  // namespace tavrin::tool
