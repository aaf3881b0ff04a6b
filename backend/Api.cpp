/*
 * Builds the router of the HTTP API. apiRouter prepares its routes once and returns a function
 * that picks one by path and method alone, or answers at once with 404 or 405. Tokens are checked
 * and storage is called only in a route's handler, which runs under the body limit and blocking
 * flag that the route carries. Handlers keep storage by reference and the site by pointer, so both
 * must outlive the router.
 */
#include "backend/Api.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "backend/AppToken.h"
#include "backend/StaticSite.h"
#include "backend/Validation.h"
#include "src/protocol/BackendApi.h"

namespace tavrin::backend {
namespace {

using protocol::tokenHeader;

HttpResponse missingToken() {
    return HttpResponse::error(401, std::string("missing ") + tokenHeader);
}

// The digest of the request's app token when the app exists; otherwise the refusal.
std::variant<std::string, HttpResponse> authorise(Storage& storage, const HttpRequest& request) {
    auto token = request.header(tokenHeader);
    if (!token)
        return missingToken();
    auto digest = tokenDigest(*token);
    // The document is looked up only to learn whether the app exists; the digest is what callers
    // go on with.
    if (!storage.config(digest))
        return HttpResponse::error(401, "unknown app token");
    return digest;
}

HttpResponse methodNotAllowed(const char* allow) {
    auto response = HttpResponse::error(405, "method not allowed");
    response.setHeader("Allow", allow);
    return response;
}

// Marks a route as blocking, for handlers that call storage. The health and site routes are built
// without it and leave the flag false.
HttpRoute blocking(std::size_t bodyLimit, HttpHandler handle) {
    return HttpRoute{bodyLimit, true, std::move(handle)};
}

}  // namespace

std::string apiLogDetail(const HttpRequest& request) {
    if (!request.path.starts_with(protocol::apiPrefix))
        return "";
    auto token = request.header(tokenHeader);
    if (!token)
        return "";
    // No storage lookup happens here, so a token that matches no app is logged too. The leading
    // space lets the result be appended to a log line as it is.
    return " app=" + tokenFingerprint(tokenDigest(*token));
}

HttpRouter apiRouter(Storage& storage, ApiOptions options) {
    const std::size_t limit = options.maxBody;

    // Liveness: answered on the network thread, so a load balancer's probe sees a process that
    // serves connections even while the database queue is full or the database hangs.
    auto health = HttpRoute{
        0, false, [](const HttpRequest&) { return HttpResponse::json(200, R"({"status":"ok"})"); }};
    // Readiness: the database answers, through the same queue as the requests that need it.
    auto ready = blocking(0, [&storage](const HttpRequest&) {
        // Reaching the next line counts as ready, so a database failure has to surface as an
        // exception from ping.
        storage.ping();
        return HttpResponse::json(200, R"({"status":"ok"})");
    });

    auto config = blocking(0, [&storage](const HttpRequest& request) {
        auto token = request.header(tokenHeader);
        if (!token)
            return missingToken();
        // Does not go through authorise, because this one lookup both proves that the app exists
        // and fetches the document to send.
        auto document = storage.config(tokenDigest(*token));
        if (!document)
            return HttpResponse::error(401, "unknown app token");
        return HttpResponse::json(200, std::move(*document));
    });

    auto registration = blocking(limit, [&storage](const HttpRequest& request) {
        // The token comes before the body, so a caller without a known app gets 401 and learns
        // nothing about whether its body was valid.
        auto app = authorise(storage, request);
        if (auto* refused = std::get_if<HttpResponse>(&app))
            return std::move(*refused);
        auto parsed = parseRegistration(request.body);
        if (auto* invalid = std::get_if<Invalid>(&parsed))
            return HttpResponse::error(400, invalid->reason);
        // registerDevice reports an unknown app itself, which covers an app that disappeared after
        // authorise looked it up.
        if (!storage.registerDevice(std::get<std::string>(app), std::get<Device>(parsed)))
            return HttpResponse::error(401, "unknown app token");
        return HttpResponse::json(200, R"({"status":"registered"})");
    });

    auto identity = blocking(limit, [&storage](const HttpRequest& request) {
        auto app = authorise(storage, request);
        if (auto* refused = std::get_if<HttpResponse>(&app))
            return std::move(*refused);
        auto parsed = parseIdentityClear(request.body);
        if (auto* invalid = std::get_if<Invalid>(&parsed))
            return HttpResponse::error(400, invalid->reason);
        // The app is already known here, so false is answered as an unregistered device with 404,
        // not as a token problem.
        if (!storage.clearIdentity(std::get<std::string>(app), std::get<std::string>(parsed)))
            return HttpResponse::error(404, "the device is not registered");
        return HttpResponse::json(200, R"({"status":"cleared"})");
    });

    // Copied out because options ends with this call while the handlers live on. Without a site
    // the route below holds a null pointer, but the router answers 404 before it would hand that
    // route out.
    const StaticSite* site = options.site;
    auto siteRoute =
        HttpRoute{0, false, [site](const HttpRequest& request) { return site->serve(request); }};

    // Captures the routes by value, as the locals are gone once apiRouter returns.
    return [=](const HttpRequest& request) -> std::variant<HttpRoute, HttpResponse> {
        const auto& path = request.path;
        const auto& method = request.method;
        const bool get = method == "GET" || method == "HEAD";
        if (path == "/healthz")
            return get ? std::variant<HttpRoute, HttpResponse>(health)
                       : methodNotAllowed("GET, HEAD");
        if (path == "/readyz")
            return get ? std::variant<HttpRoute, HttpResponse>(ready)
                       : methodNotAllowed("GET, HEAD");
        if (path == protocol::configEndpoint.path)
            return get ? std::variant<HttpRoute, HttpResponse>(config)
                       : methodNotAllowed("GET, HEAD");
        if (path == protocol::registerEndpoint.path) {
            if (method == protocol::registerEndpoint.method)
                return registration;
            return methodNotAllowed(protocol::registerEndpoint.method);
        }
        if (path == protocol::identityEndpoint.path) {
            if (method == protocol::identityEndpoint.method)
                return identity;
            return methodNotAllowed(protocol::identityEndpoint.method);
        }
        // Unknown paths under the API prefix stop here even with a site, so an API client gets a
        // JSON error and not a page of the site.
        if (path.starts_with(protocol::apiPrefix) || !site)
            return HttpResponse::error(404, "no such endpoint");
        if (!get)
            return methodNotAllowed("GET, HEAD");
        return siteRoute;
    };
}

}  // namespace tavrin::backend
