/*
 * Works out what a bundle says about an app from the page's head and, when there is one, its
 * manifest. AppDescription::decide fills the result field by field, each time trying the stronger
 * source first and falling back to a weaker one or a fixed default. Small helpers derive the
 * summary, orientation, categories and icon order. The caller's notes list is passed along and
 * only appended to, so it collects guessed and ignored values in the order they were met. A
 * missing name is the one gap with no default, and it ends the work with a Failure.
 */
#include "tools/tavrin/AppDescription.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "src/base/Text.h"
#include "tools/tavrin/Commands.h"

namespace tavrin::tool {
namespace {

// Texts a desktop shows in one line of a software centre.
constexpr std::size_t summaryLength = 80;

// The two defaults are std::string, not character pointers, so that the notes below can join them
// to literals with +.
const std::string defaultThemeColor = "#0F9B9B";
const std::string defaultBackgroundColor = "#FFFFFF";

// Matching on the prefix folds the longer forms into one rule: "portrait-primary" gives
// "portrait". A missing value, or one with neither prefix such as "any", leaves the choice at
// "auto".
std::string orientationRule(const std::optional<std::string>& manifestValue) {
    if (!manifestValue)
        return "auto";
    if (manifestValue->starts_with("portrait"))
        return "portrait";
    if (manifestValue->starts_with("landscape"))
        return "landscape";
    return "auto";
}

// The first sentence, without its full stop, cut to what a summary line holds.
std::string summaryOf(const std::string& description, std::vector<std::string>& notes) {
    // A full stop counts as a sentence end only when a space follows, so "Version 2.5 is out"
    // stays whole. "Wait... then go" is cut before the third dot, and the loop below strips the
    // two that remain, leaving "Wait".
    auto end = description.find(". ");
    std::string sentence = end == std::string::npos ? description : description.substr(0, end);
    while (!sentence.empty() && sentence.back() == '.')
        sentence.pop_back();
    if (graphemeCount(sentence) > summaryLength) {
        // One place is kept for the ellipsis: a sentence of 100 graphemes becomes 79 of them plus
        // "…", which is exactly 80. Counting graphemes instead of bytes keeps accented letters and
        // emoji from being split.
        sentence = prefixGraphemes(sentence, summaryLength - 1) + "…";
        notes.push_back("summary cut to " + std::to_string(summaryLength) + " characters");
    }
    return sentence;
}

// Returns the longest edge among the square sizes, or 0 when none can be used: {"16x16", "48x48",
// "any"} gives 48. Entries without an "x" are skipped, and those std::stoi rejects, as text or as
// too large a number, are dropped by the empty catch so that one bad entry does not lose the rest.
int largestDeclaredSize(const std::vector<std::string>& sizes) {
    int largest = 0;
    for (const auto& size : sizes) {
        auto x = size.find('x');
        if (x == std::string::npos)
            continue;
        try {
            auto width = std::stoi(size.substr(0, x));
            auto height = std::stoi(size.substr(x + 1));
            // A non-square size cannot be the icon; it counts as undeclared.
            if (width == height)
                largest = std::max(largest, width);
        } catch (const std::exception&) {
        }
    }
    return largest;
}

// Splits on runs of white space, so blank text gives an empty list. Lowercasing lets "48X48" and
// "ANY" from a page match the lower-case tests for "x" and "any".
std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(asciiLowercased(text));
    std::vector<std::string> result;
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

// One sign is enough, because sites often leave out the type or the sizes.
bool declaredScalable(const Url& url, const std::string& type,
                      const std::vector<std::string>& sizes) {
    return type == "image/svg+xml" || asciiLowercased(url.path()).ends_with(".svg") ||
           std::find(sizes.begin(), sizes.end(), "any") != sizes.end();
}

std::vector<IconCandidate> iconCandidates(const PageHead& head,
                                          const std::optional<WebManifest>& manifest,
                                          std::vector<std::string>& notes) {
    std::vector<IconCandidate> candidates;
    // The first entry for a URL and maskable flag wins, and later ones are dropped even if they
    // declare other sizes. Manifest icons are added before the page's, so the manifest's
    // declaration is the one kept. The same URL may still appear twice, once maskable and once
    // not.
    auto add = [&](IconCandidate candidate) {
        for (const auto& known : candidates) {
            if (known.url == candidate.url && known.maskable == candidate.maskable)
                return;
        }
        candidates.push_back(std::move(candidate));
    };
    if (manifest) {
        for (const auto& icon : manifest->icons) {
            bool any = icon.purposes.contains(IconPurpose::any);
            bool maskable = icon.purposes.contains(IconPurpose::maskable);
            if (!any && !maskable) {
                notes.push_back("icon " + icon.url.text() +
                                " ignored: a monochrome icon is for badges, not the app");
                continue;
            }
            // An icon marked for both purposes is entered as not maskable, so it competes as an
            // ordinary icon.
            add({icon.url, !any, declaredScalable(icon.url, icon.type, icon.sizes),
                 largestDeclaredSize(icon.sizes)});
        }
    }
    for (const auto& icon : head.icons) {
        auto sizes = words(icon.sizes);
        add({icon.url, false, declaredScalable(icon.url, icon.type, sizes),
             largestDeclaredSize(sizes)});
    }
    // Scalable first, then the largest declared rasters; at equal rank an icon for any use goes
    // before a maskable one, which loses its edges.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const IconCandidate& a, const IconCandidate& b) {
                         if (a.scalable != b.scalable)
                             return a.scalable;
                         if (a.declaredSize != b.declaredSize)
                             return a.declaredSize > b.declaredSize;
                         // Icons equal in all three respects keep the order they were added in,
                         // which is why the sort has to be stable: manifest icons stay ahead of
                         // the page's.
                         return !a.maskable && b.maskable;
                     });
    return candidates;
}

}  // namespace

// The result follows the order of the manifest, not of the table, and holds each category once:
// {"news", "social"} gives Network, News, since social's Network is already there. Names must
// match the table's lower-case keys exactly.
std::vector<std::string> desktopCategories(const std::vector<std::string>& manifestCategories) {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"books", {"Education", "Literature"}},
        {"business", {"Office"}},
        {"education", {"Education"}},
        {"entertainment", {"AudioVideo"}},
        {"finance", {"Office", "Finance"}},
        {"games", {"Game"}},
        {"kids", {"Education"}},
        {"magazines", {"Network", "News"}},
        {"medical", {"Science", "MedicalSoftware"}},
        {"music", {"AudioVideo", "Audio"}},
        {"navigation", {"Utility", "Maps"}},
        {"news", {"Network", "News"}},
        {"personalization", {"Settings"}},
        {"photo", {"Graphics", "Photography"}},
        {"productivity", {"Office"}},
        {"security", {"System", "Security"}},
        {"social", {"Network"}},
        {"utilities", {"Utility"}},
        {"weather", {"Utility"}},
    };
    std::vector<std::string> result;
    for (const auto& category : manifestCategories) {
        auto found = table.find(category);
        if (found == table.end())
            continue;
        for (const auto& each : found->second) {
            if (std::find(result.begin(), result.end(), each) == result.end())
                result.push_back(each);
        }
    }
    return result;
}

AppDescription AppDescription::decide(const Url& page, const PageHead& head,
                                      const std::optional<WebManifest>& manifest,
                                      const std::optional<std::string>& nameOverride,
                                      std::vector<std::string>& notes) {
    AppDescription app;
    app.startUrl = manifest ? manifest->startUrl : page;

    std::optional<std::string> name;
    std::optional<std::string> shortName;
    // An override made only of white space counts as not given, so the site's own names are used.
    // A real one sets both names and keeps the manifest and the head from being consulted.
    if (nameOverride && !collapseWhitespace(*nameOverride).empty()) {
        name = shortName = collapseWhitespace(*nameOverride);
    } else {
        if (manifest) {
            name = manifest->name;
            shortName = manifest->shortName;
        }
        // The order is the preference. Once a candidate sets the name, the test fails for those
        // after it, so at most one note is added. A name from the manifest skips them all.
        for (const auto* candidate :
             {&head.applicationName, &head.appleTitle, &head.siteName, &head.title}) {
            if (!name && *candidate) {
                name = *candidate;
                notes.push_back("name taken from the page's head");
            }
        }
    }
    // The short name is used as the full name only after the head has offered nothing. A manifest
    // with just a short name therefore still gets its full name from the page title, if there is
    // one.
    if (!name && shortName)
        name = shortName;
    if (!name)
        throw Failure{
            "the site names no app (no manifest name, application-name or title): "
            "give the name with --name"};
    app.name = *name;
    app.shortName = shortName.value_or(app.name);

    if (manifest && manifest->description) {
        app.description = *manifest->description;
    } else if (head.description) {
        app.description = *head.description;
    }
    // Covers both a missing description and one that is present but empty.
    if (app.description.empty()) {
        app.description = app.summary = app.name;
        notes.push_back("no description: the app's name stands in for its summary");
    } else {
        app.summary = summaryOf(app.description, notes);
    }

    // A page's own theme colour overrides the manifest's while the page is in the app's scope.
    auto metaColor = head.themeColor ? hexColor(*head.themeColor) : std::nullopt;
    // The rejected value only earns a note. The choice below then goes on as if the page had set
    // no colour.
    if (head.themeColor && !metaColor)
        notes.push_back("theme-color \"" + *head.themeColor +
                        "\" ignored: only hexadecimal colours are read");
    // Without a manifest there is no scope to test, so the page's colour applies directly.
    if (metaColor && (!manifest || withinScope(page, manifest->scope))) {
        app.themeColor = *metaColor;
    } else if (manifest && manifest->themeColor) {
        app.themeColor = *manifest->themeColor;
    } else {
        app.themeColor = defaultThemeColor;
        notes.push_back("no theme colour: " + defaultThemeColor + " guessed");
    }
    if (manifest && manifest->backgroundColor) {
        app.backgroundColor = *manifest->backgroundColor;
    } else {
        app.backgroundColor = defaultBackgroundColor;
        notes.push_back("no background colour: " + defaultBackgroundColor + " guessed");
    }
    app.orientation = orientationRule(manifest ? manifest->orientation : std::nullopt);

    app.categories =
        desktopCategories(manifest ? manifest->categories : std::vector<std::string>{});
    // Runs after unknown names have been dropped, so a manifest listing only unknown categories
    // gets the default too, and the list is never left empty.
    if (app.categories.empty()) {
        app.categories = {"Network"};
        notes.push_back("no known category: Network guessed");
    }
    if (manifest)
        app.shortcuts = manifest->shortcuts;
    app.icons = iconCandidates(head, manifest, notes);
    return app;
}

}  // namespace tavrin::tool
