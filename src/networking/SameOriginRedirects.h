#pragma once

#include "src/platform/HttpClient.h"

namespace tavrin {

// The redirect rule of the backend session: a redirect is followed only when it stays on the
// origin of the request it redirects (https, same host in any letter case, same port).
class SameOriginRedirects final : public RedirectDelegate {
public:
    bool shouldFollowRedirect(const std::optional<Url>& original,
                              const std::optional<Url>& proposed) const override;
};

}  // namespace tavrin
