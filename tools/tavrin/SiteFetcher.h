#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "src/base/Url.h"

namespace tavrin::tool {

// A resource of the site as it was answered.
struct FetchedResource {
    // Where it was finally answered from, after redirects.
    Url url;
    // The media type without parameters, lower case; empty when the server named none.
    std::string mediaType;
    std::string body;
};

// Fetches a site's page, manifest and icons the way the app's HTTP session does, with the limits
// of a tool that reads outside input: https only, TLS verified (plus an optional development CA
// file), 10 seconds a request, at most 5 redirects and never to anything but https, and a size
// cap per resource. Every failure is thrown as a Failure naming what was fetched.
class SiteFetcher {
public:
    static constexpr int maxRedirects = 5;
    static constexpr std::chrono::seconds timeout{10};
    static constexpr std::size_t maxPageBytes = 2 << 20;
    static constexpr std::size_t maxManifestBytes = 1 << 20;
    static constexpr std::size_t maxIconBytes = 10 << 20;

    explicit SiteFetcher(std::optional<std::filesystem::path> caFile = std::nullopt);

    // what names the resource in error messages ("the page", "the manifest", ...).
    FetchedResource fetch(const Url& url, std::size_t maxBytes, const std::string& what,
                          const std::string& accept = "*/*") const;

private:
    std::optional<std::filesystem::path> caFile_;
};

// True for an absolute https URL with a host and no user information.
bool isHttpsAddress(const Url& url);

}  // namespace tavrin::tool
