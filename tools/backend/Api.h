#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <string>

#include "Storage.h"

namespace tavrin::backend {

class StaticSite;

// The app's backend API on an HTTP server:
//   GET  /v1/config          the configuration document of the app whose token is in X-App-Token
//   POST /v1/push/register   creates or replaces the device's registration
//   PUT  /v1/push/identity   {"device_token": ..., "clear": true} forgets the device's identity
//   GET  /healthz            200 while the database answers
// Refusals carry a JSON body {"error": "..."}: 401 for a missing or unknown token, 400 for a body
// that is not what the app sends, 413 for a body over maxBody bytes, 404 for an identity change of
// an unknown device. With a site, every other GET is answered from the site's directory.
struct ApiOptions {
    std::size_t maxBody = 64 * 1024;
    const StaticSite* site = nullptr;
    // One line per answered request; never holds a token. Empty: no log.
    std::function<void(const std::string&)> log;
};

void installApi(httplib::Server& server, Storage& storage, ApiOptions options);

// How the backend's server runs: 16 request threads, no small-packet delay (a request's answer
// is written in pieces, and delayed acknowledgements would hold each one back), 10-second reads
// and writes, idle keep-alive connections closed after 5 seconds.
void configureServer(httplib::Server& server);

// {"error": message} as JSON text.
std::string errorBody(const std::string& message);

}  // namespace tavrin::backend
