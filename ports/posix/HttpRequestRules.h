#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/HttpClient.h"

namespace tavrin::posix {

// What every HttpClient of the app holds to, whatever library carries the bytes: which requests
// may go out at all, how a followed redirect changes the next hop, and how response headers are
// collected.

// Why the request must not be sent; absent when it may. Only absolute http and https URLs without
// user information, methods that are HTTP tokens, and headers without line breaks go out. The
// reason never quotes a header.
std::optional<std::string> problemWith(const HttpRequest& request);

bool isRedirect(long status);

// The next hop after a followed redirect of this status: 303 turns any method but HEAD into a
// bodiless GET, 301 and 302 turn POST into one; dropping the body drops the headers describing it.
void rewriteForRedirect(HttpRequest& request, long status);

// Adds a received header: the name in lower case, a repeated header joined with ", ".
void addResponseHeader(std::map<std::string, std::string>& headers, std::string_view name,
                       std::string_view value);

std::string lowerAscii(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tavrin::posix
