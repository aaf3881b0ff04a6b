#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/base/Url.h"

namespace tavrin {

// Decides which addresses belong to the website: only secure addresses on the base address's
// exact host and port. A small immutable value, built wherever it is needed.
class NavigationPolicy {
public:
    explicit NavigationPolicy(std::string_view address);

    // The site's base address; absent when the address did not parse or is not valid https.
    const std::optional<Url>& base() const { return base_; }

    bool isInternal(const Url& url) const;
    // Whether url is a blob: address that a page of the site made: the address inside it has the
    // site's own origin.
    bool isOwnBlob(const Url& url) const;
    // The absolute address a reference stands for on the site; absent outside the site.
    std::optional<Url> resolve(std::string_view address) const;

    static bool validHTTPS(const Url& url);
    // The path a page address stands for, hash routes honoured; always starts with one "/".
    static std::string path(std::string_view address);
    // Whether the address may be handed to the system to open outside the app.
    static bool externalAllowed(const Url& url);

private:
    std::optional<Url> base_;
};

}  // namespace tavrin
