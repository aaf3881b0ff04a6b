#pragma once

#include <cstddef>
#include <string>

#include "backend/HttpMessage.h"
#include "backend/Storage.h"

namespace tavrin::backend {

class StaticSite;

// The app's backend API:
//   GET  /v1/config          the configuration document of the app whose token is in X-App-Token
//   POST /v1/push/register   creates or replaces the device's registration
//   PUT  /v1/push/identity   {"device_token": ..., "clear": true} forgets the device's identity
//   GET  /healthz            200 while the database answers
// Refusals carry a JSON body {"error": "..."}: 401 for a missing or unknown token, 400 for a body
// that is not what the app sends, 413 for a body over maxBody bytes, 404 for an identity change of
// an unknown device or an unknown path, 405 (with Allow) for a method a path does not take. With a
// site, every other GET and HEAD is answered from the site's directory. Routes that reach the
// database are blocking: the server runs them off its network threads.
struct ApiOptions {
    std::size_t maxBody = 64 * 1024;
    const StaticSite* site = nullptr;
};

HttpRouter apiRouter(Storage& storage, ApiOptions options = {});

// What the log line of a request adds: " app=sha256:…" for API calls that present a token.
std::string apiLogDetail(const HttpRequest& request);

}  // namespace tavrin::backend
