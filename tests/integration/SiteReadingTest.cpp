// How a site's page head and web app manifest become the app's description: names, addresses,
// colours, categories, shortcuts and the icons worth fetching, with a note for each thing ignored.
#include <gtest/gtest.h>

#include "tools/tavrin/AppDescription.h"
#include "tools/tavrin/Commands.h"
#include "tools/tavrin/PageHead.h"
#include "tools/tavrin/WebManifest.h"

namespace tavrin::tool {
namespace {

// Page and manifest share the folder /app/, so a relative path in the manifest such as orders/
// resolves to /app/orders/ on the shop's origin.
const Url page = *Url::parse("https://shop.example.com/app/index.html");
const Url manifestAddress = *Url::parse("https://shop.example.com/app/manifest.json");

// Keeps the outcome of one reading together. Both the manifest step and the deciding step append
// to the same notes, so a test can look for a remark without knowing which step made it.
struct Reading {
    std::optional<WebManifest> manifest;
    AppDescription app;
    std::vector<std::string> notes;

    // Matches a part of a note, so the cases fix only the telling words and not the full wording.
    bool noted(const std::string& part) const {
        for (const auto& note : notes) {
            if (note.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
};

// Takes the same path for each case: parse the head, process the manifest if there is one, then
// decide between the two. The heading in the body is bait, as its text must never turn up as the
// site's name. The fourth argument of decide, a name given by the owner, is left empty here.
Reading read(const std::string& head, const std::optional<std::string>& manifest) {
    Reading reading;
    auto parsed = PageHead::parse(
        "<!doctype html><html><head>" + head + "</head><body><h1>Not a title</h1></body></html>",
        page);
    if (manifest)
        reading.manifest = WebManifest::process(*manifest, manifestAddress, page, reading.notes);
    reading.app =
        AppDescription::decide(page, parsed, reading.manifest, std::nullopt, reading.notes);
    return reading;
}

// An empty list gives an empty string, which is how the cases below state that nothing is
// expected.
std::string joined(const std::vector<std::string>& items) {
    std::string result;
    for (const auto& item : items)
        result += (result.empty() ? "" : ",") + item;
    return result;
}

// Icons as "address" with "+m" for maskable and "+s" for scalable, in the order they are tried.
std::string iconList(const AppDescription& app) {
    std::vector<std::string> items;
    for (const auto& icon : app.icons)
        items.push_back(icon.url.text() + (icon.maskable ? "+m" : "") +
                        (icon.scalable ? "+s" : ""));
    return joined(items);
}

std::string shortcutList(const AppDescription& app) {
    std::vector<std::string> items;
    for (const auto& shortcut : app.shortcuts)
        items.push_back(shortcut.name + "=" + shortcut.url.text());
    return joined(items);
}

TEST(SiteReading, ManifestsAndHeads) {
    // One row holds the input and the full expected description. An empty head or shortcut list is
    // a real expectation, while an empty note is not checked.
    struct Case {
        const char* label;
        std::string head;
        // Without a value the manifest step is skipped altogether. A text that cannot be read as
        // an object goes through that step, leaves a note, and the head then supplies the values.
        std::optional<std::string> manifest;
        std::string name, shortName, startUrl, themeColor, orientation, categories, shortcuts,
            icons;
        std::string note;  // a part of a note that must be there; empty: no expectation
    };
    // The newline, tab and outer spaces check that whitespace is trimmed and collapsed: the name
    // must come out as "Fernwood Shop".
    const std::string title = "<title>\n  Fernwood\tShop </title>";
    const Case cases[] = {
        {"valid manifest", title,
         R"({"name":"Fernwood Shop","short_name":"Shop","start_url":"./?src=app","scope":"./",
             "theme_color":"#336699","background_color":"#fff","orientation":"portrait-primary",
             "categories":["Shopping","productivity","finance"],
             "shortcuts":[{"name":"Orders","url":"orders/"},{"name":"Nameless"},
                          {"name":"Away","url":"https://other.example.net/"}],
             "icons":[{"src":"icon-192.png","sizes":"192x192"},{"src":"icon-512.png","sizes":"512x512"}]})",
         "Fernwood Shop", "Shop", "https://shop.example.com/app/?src=app", "#336699", "portrait",
         "Office,Finance", "Orders=https://shop.example.com/app/orders/",
         "https://shop.example.com/app/icon-512.png,https://shop.example.com/app/icon-192.png",
         "needs a name and a url"},
        {"not JSON", title + R"(<meta name="theme-color" content="#0a0">)", "{name: 'Shop'",
         "Fernwood Shop", "Fernwood Shop", page.text(), "#00AA00", "auto", "Network", "", "",
         "not a JSON object"},
        {"JSON that is not an object", title, R"(["Shop"])", "Fernwood Shop", "Fernwood Shop",
         page.text(), "#0F9B9B", "auto", "Network", "", "", "not a JSON object"},
        {"cross-origin start_url", title,
         R"({"name":"Shop","start_url":"https://evil.example.net/app/","orientation":"sideways"})",
         "Shop", "Shop", page.text(), "#0F9B9B", "auto", "Network", "", "",
         "start_url https://evil.example.net/app/ ignored"},
        {"scope that excludes start_url", title,
         R"({"name":"Shop","start_url":"/app/start","scope":"/admin/",
             "shortcuts":[{"name":"Admin","url":"/admin/x"},{"name":"Cart","url":"/app/cart"}]})",
         "Shop", "Shop", "https://shop.example.com/app/start", "#0F9B9B", "auto", "Network",
         "Cart=https://shop.example.com/app/cart", "",
         "scope https://shop.example.com/admin/ ignored"},
        {"each icon purpose", title,
         R"({"name":"Shop","icons":[
             {"src":"mono.png","sizes":"512x512","purpose":"monochrome"},
             {"src":"mask.png","sizes":"512x512","purpose":"maskable"},
             {"src":"both.png","sizes":"512x512","purpose":"maskable any"},
             {"src":"odd.png","sizes":"512x512","purpose":"badge"},
             {"src":"wide.png","sizes":"1024x512"},
             {"src":"vector","sizes":"any","type":"image/svg+xml"},
             {"src":"mask.svg","purpose":"MASKABLE"}]})",
         "Shop", "Shop", page.text(), "#0F9B9B", "auto", "Network", "",
         "https://shop.example.com/app/vector+s,https://shop.example.com/app/mask.svg+m+s,"
         "https://shop.example.com/app/both.png,https://shop.example.com/app/mask.png+m,"
         "https://shop.example.com/app/wide.png",
         "mono.png ignored: a monochrome icon"},
        {"head alone", R"(<title>Page title</title><meta property="og:site_name" content="Site">
             <meta name="apple-mobile-web-app-title" content="Apple name">
             <base href="/static/"><link rel="shortcut icon" href="favicon.ico">
             <link rel="apple-touch-icon" sizes="180x180" href="touch.png">
             <link rel="icon" type="image/svg+xml" href="logo">
             <link rel="mask-icon" href="safari.svg">)",
         std::nullopt, "Apple name", "Apple name", page.text(), "#0F9B9B", "auto", "Network", "",
         "https://shop.example.com/static/logo+s,https://shop.example.com/static/touch.png,"
         "https://shop.example.com/static/favicon.ico",
         "name taken from the page's head"},
        {"UTF-8 without a declared charset", "<title>Café Größe</title>", std::nullopt,
         "Café Größe", "Café Größe", page.text(), "#0F9B9B", "auto", "Network", "", "", ""},
        {"hostile names stay one harmless line", "",
         "{\"name\":\"A\\nExec=x\",\"short_name\":\"100% off\\u0007\",\"description\":\"<b>\"}",
         "A Exec=x", "100% off", page.text(), "#0F9B9B", "auto", "Network", "", "", ""},
        {"in-scope meta colour overrides the manifest",
         title + R"html(<meta name="theme-color" content="#123"><meta name="theme-color"
             media="(prefers-color-scheme: dark)" content="#000">)html",
         R"json({"name":"Shop","theme_color":"#abcdef","background_color":"rgb(1,2,3)"})json",
         "Shop", "Shop", page.text(), "#112233", "auto", "Network", "", "",
         "background_color \"rgb(1,2,3)\" ignored"},
        {"a page outside the scope keeps the manifest's colour",
         R"(<meta name="theme-color" content="#123">)",
         R"({"name":"Shop","start_url":"/shop/","scope":"/shop/","theme_color":"#ABCDEF80"})",
         "Shop", "Shop", "https://shop.example.com/shop/", "#ABCDEF", "auto", "Network", "", "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto reading = read(c.head, c.manifest);
        EXPECT_EQ(reading.app.name, c.name);
        EXPECT_EQ(reading.app.shortName, c.shortName);
        // A start_url on another origin is refused and the page's own address takes its place. If
        // instead the scope does not contain the start_url, the scope gives way: with /app/start
        // and /admin/, the start address stays.
        EXPECT_EQ(reading.app.startUrl.text(), c.startUrl);
        // The page's meta colour beats the manifest only if the page lies in the manifest's scope.
        // "#123" gives "#112233" over "#abcdef" in the one case, but a scope of /shop/ excludes
        // the page under /app/, so "#ABCDEF80" is used without its alpha digits. The meta colour
        // for dark mode is passed over.
        EXPECT_EQ(reading.app.themeColor, c.themeColor);
        // "portrait-primary" is reduced to "portrait", and an unknown word such as "sideways"
        // falls back to "auto".
        EXPECT_EQ(reading.app.orientation, c.orientation);
        // "productivity" maps to Office and "finance" to Finance, while "Shopping" has no
        // counterpart and is dropped. If nothing maps, the list is Network.
        EXPECT_EQ(joined(reading.app.categories), c.categories);
        // Shortcuts without a url, on another origin or outside the scope are dropped. After the
        // scope /admin/ is ignored, Admin at /admin/x is out and Cart at /app/cart stays.
        EXPECT_EQ(shortcutList(reading.app), c.shortcuts);
        // Order matters, since icons are tried from the front: scalable ones first, then larger
        // before smaller, and at equal size a plain icon before a maskable one. The 1024x512 icon
        // is not square and comes last; monochrome and unknown purposes are left out.
        EXPECT_EQ(iconList(reading.app), c.icons);
        if (!c.note.empty()) {
            EXPECT_TRUE(reading.noted(c.note)) << joined(reading.notes);
        }
    }
}

TEST(SiteReading, ManifestIdAndScopeDefaults) {
    std::vector<std::string> notes;
    auto manifest = WebManifest::process(R"({"start_url":"/app/list?x=1#top","id":"shop#v2"})",
                                         manifestAddress, page, notes);
    ASSERT_TRUE(manifest);
    // The id resolves against the origin and not the manifest's folder, so "shop#v2" gives /shop
    // and not /app/shop, with the fragment removed.
    EXPECT_EQ(manifest->id.text(), "https://shop.example.com/shop");
    // With no scope given, it is the start address up to its last slash: /app/list?x=1#top gives
    // /app/.
    EXPECT_EQ(manifest->scope.text(), "https://shop.example.com/app/");
    auto foreignId = WebManifest::process(R"({"id":"https://other.example.net/x"})",
                                          manifestAddress, page, notes);
    // An id on another origin is replaced by the start address, which is the page itself when the
    // manifest names none.
    EXPECT_EQ(foreignId->id.text(), page.text());
}

TEST(SiteReading, ASiteWithoutAnyNameNeedsOne) {
    // Neither the manifest nor the head has a name here, and the heading in the body does not
    // count as one, so deciding must throw.
    EXPECT_THROW(read("", R"({"description":"no name"})"), Failure);
    std::vector<std::string> notes;
    // A name given by the owner is enough without any head or manifest. It is tidied like the
    // others, and the short name follows it.
    auto app = AppDescription::decide(page, PageHead{}, std::nullopt, "  My\nApp ", notes);
    EXPECT_EQ(app.name, "My App");
    EXPECT_EQ(app.shortName, "My App");
}

TEST(SiteReading, SummaryIsTheDescriptionsFirstSentence) {
    auto reading = read("", R"({"name":"Shop","description":"Fresh bread daily. Order online."})");
    // The full stop that ends the sentence is not part of the summary; the description keeps the
    // whole text.
    EXPECT_EQ(reading.app.summary, "Fresh bread daily");
    EXPECT_EQ(reading.app.description, "Fresh bread daily. Order online.");
    auto longer = read("", R"({"name":"Shop","description":")" + std::string(100, 'x') + "\"}");
    // A long sentence is cut to 80 characters, 79 of its own and the ellipsis.
    EXPECT_EQ(longer.app.summary, std::string(79, 'x') + "…");
}

TEST(SiteReading, HexColours) {
    // Short forms have each digit doubled, and an alpha part is cut off: "#abcd" becomes
    // "#AABBCC". Outer spaces are allowed; five digits, colour names and digits beyond f give no
    // value.
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{{"#abc", "#AABBCC"},
                                                                         {" #AbCdEf ", "#ABCDEF"},
                                                                         {"#abcd", "#AABBCC"},
                                                                         {"#11223344", "#112233"},
                                                                         {"#12345", std::nullopt},
                                                                         {"red", std::nullopt},
                                                                         {"#ggg", std::nullopt}}) {
        EXPECT_EQ(hexColor(text), expected) << text;
    }
}

}  // namespace
}  // namespace tavrin::tool
