/*
 * Reads a site as an app: the page first, then the manifest its head names, then the decisions
 * drawn from both, and a site icon last, since its candidates come out of those decisions. Trouble
 * with a manifest or a single icon becomes a line in notes and reading goes on, while a page that
 * cannot be fetched, or an app left without an icon, ends it with a Failure.
 */
#include "tools/tavrin/SiteReader.h"

#include "tools/tavrin/AppBundle.h"
#include "tools/tavrin/Commands.h"

namespace tavrin::tool {
namespace {

// Icons fetched at most while looking for the best one: a page may list dozens.
constexpr std::size_t maxIconFetches = 8;

// Goes through the candidates in the order given and keeps the largest raster so far in best,
// unless a scalable icon ends the search at once. Gives nullopt when no candidate could be fetched
// and prepared. Skipped candidates leave their reason in notes.
std::optional<ChosenIcon> chooseIcon(const std::vector<IconCandidate>& candidates,
                                     const SiteFetcher& fetcher, std::vector<std::string>& notes) {
    std::optional<ChosenIcon> best;
    std::size_t fetches = 0;
    for (const auto& candidate : candidates) {
        if (!isHttpsAddress(candidate.url)) {
            notes.push_back("icon " + candidate.url.text() + " ignored: not an https address");
            continue;
        }
        if (fetches == maxIconFetches) {
            notes.push_back("only the first " + std::to_string(maxIconFetches) +
                            " icons were looked at");
            break;
        }
        // Counted before the attempt, so a fetch that fails uses up one of the eight too, while an
        // address skipped for not being https does not. A ninth https candidate ends the search
        // with the note above.
        ++fetches;
        std::string bytes;
        try {
            bytes = fetcher
                        .fetch(candidate.url, SiteFetcher::maxIconBytes, "the icon",
                               "image/svg+xml,image/png,image/webp,image/*;q=0.8")
                        .body;
        } catch (const Failure& failure) {
            notes.push_back("icon ignored: " + failure.message);
            continue;
        }
        std::string reason;
        auto prepared = prepareIcon(bytes, candidate.maskable, reason);
        if (!prepared) {
            notes.push_back("icon " + candidate.url.text() + " ignored: " + reason);
            continue;
        }
        ChosenIcon chosen{std::move(*prepared), candidate.url.text(), sha256Hex(bytes)};
        // A scalable icon beats every raster; a raster has to be larger than the best so far.
        if (!chosen.icon.size)
            return chosen;
        // The test on best comes first because there may be nothing to dereference yet. Of two
        // equal sizes the earlier candidate stays.
        if (!best || *chosen.icon.size > *best->icon.size)
            best = std::move(chosen);
        // A raster this large ends the search, even if a scalable icon is listed further down.
        if (*best->icon.size >= maximumIconSize)
            break;
    }
    return best;
}

}  // namespace

ChosenIcon iconFromFile(const std::filesystem::path& file) {
    auto bytes = readFile(file);
    std::string reason;
    auto prepared = prepareIcon(bytes, false, reason);
    if (!prepared)
        throw Failure{"the icon " + file.string() + " is not usable: " + reason};
    return {std::move(*prepared), "file://" + std::filesystem::absolute(file).string(),
            sha256Hex(bytes)};
}

SiteReading readSite(const Url& address, const SiteFetcher& fetcher,
                     const SiteReadOptions& options) {
    SiteReading reading;
    // The icon file is checked first, so that a bad one fails before the site is asked.
    std::optional<ChosenIcon> givenIcon;
    if (options.iconFile)
        givenIcon = iconFromFile(*options.iconFile);

    auto page = fetcher.fetch(address, SiteFetcher::maxPageBytes, "the page",
                              "text/html,application/xhtml+xml");
    // The address after redirects, not the one asked for: relative links and the manifest's
    // addresses are judged against it.
    reading.page = page.url;
    auto head = PageHead::parse(page.body, reading.page);

    if (head.manifest) {
        if (!isHttpsAddress(*head.manifest)) {
            reading.notes.push_back("manifest " + head.manifest->text() +
                                    " ignored: not an https address");
        } else {
            try {
                auto manifest =
                    fetcher.fetch(*head.manifest, SiteFetcher::maxManifestBytes, "the manifest",
                                  "application/manifest+json,application/json");
                reading.manifest =
                    WebManifest::process(manifest.body, manifest.url, reading.page, reading.notes);
            } catch (const Failure& failure) {
                reading.notes.push_back("manifest ignored: " + failure.message);
            }
        }
    } else {
        reading.notes.push_back("the page links no manifest: read from its head alone");
    }

    reading.app =
        AppDescription::decide(reading.page, head, reading.manifest, options.name, reading.notes);
    if (givenIcon) {
        reading.icon = std::move(*givenIcon);
    } else if (auto chosen = chooseIcon(reading.app.icons, fetcher, reading.notes)) {
        reading.icon = std::move(*chosen);
    } else {
        throw Failure{
            "the site has no usable icon (an SVG that stands alone, or a square PNG, "
            "ICO or WebP of at least " +
            std::to_string(minimumIconSize) + " pixels): give one with --icon"};
    }
    return reading;
}

}  // namespace tavrin::tool
