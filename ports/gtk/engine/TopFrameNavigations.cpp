/*
 * Queues reported addresses in reduced form and reduces each action's address the same way before
 * comparing. A match removes one entry, so two reports of one address allow two claims.
 */
#include "ports/gtk/engine/TopFrameNavigations.h"

#include <algorithm>

namespace tavrin::gtk {
namespace {

// The fragment never reaches the server and may or may not be in the engine's request.
std::string_view withoutFragment(std::string_view url) {
    return url.substr(0, url.find('#'));
}

std::string_view withoutQuery(std::string_view url) {
    return url.substr(0, url.find('?'));
}

}  // namespace

void TopFrameNavigations::reported(std::string url, bool anyQuery) {
    // The fragment goes first, as it may itself hold a '?'. "/find?q=1#top" is kept as "/find"
    // with anyQuery, else as "/find?q=1".
    std::string_view key = withoutFragment(url);
    if (anyQuery)
        key = withoutQuery(key);
    reports_.push_back(Report{std::string(key), anyQuery});
    while (reports_.size() > capacity)
        reports_.pop_front();
}

bool TopFrameNavigations::claim(std::string_view url) {
    const auto address = withoutFragment(url);
    auto found = std::find_if(reports_.begin(), reports_.end(), [&](const Report& report) {
        return report.url == (report.anyQuery ? withoutQuery(address) : address);
    });
    if (found == reports_.end())
        return false;
    reports_.erase(found);
    return true;
}

}  // namespace tavrin::gtk
