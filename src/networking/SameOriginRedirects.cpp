/*
 * Builds a navigation policy from the original request's address and lets it judge the redirect
 * target; a missing address on either side refuses.
 */
#include "src/networking/SameOriginRedirects.h"

#include "src/shell/NavigationPolicy.h"

namespace tavrin {

bool SameOriginRedirects::shouldFollowRedirect(const std::optional<Url>& original,
                                               const std::optional<Url>& proposed) const {
    if (!original || !proposed)
        return false;
    return NavigationPolicy(original->text()).isInternal(*proposed);
}

}  // namespace tavrin
