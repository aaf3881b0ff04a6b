/*
 * Picks the configuration to start with, then replaces it when a refresh brings a usable one.
 * fetchConfig() starts a request, whose result reaches complete() through a weak callback;
 * evaluate() judges it, and only a success changes appConfig and the saved copy. A failed refresh
 * leaves both as they were. task_ marks the request in flight and is what keeps a second one from
 * starting.
 */
#include "src/networking/ApiService.h"

#include "src/base/WeakCallback.h"
#include "src/protocol/BackendAccess.h"
#include "src/shell/NavigationPolicy.h"

namespace tavrin {

std::shared_ptr<ApiService> ApiService::create(const Bundle& bundle, UserDefaults& defaults,
                                               std::shared_ptr<HttpClient> session,
                                               std::chrono::milliseconds timeout) {
    // Shared ownership is required: on an object held any other way weak_from_this() is empty, so
    // the callback would do nothing and task_ would stay set for good.
    return std::make_shared<ApiService>(bundle, defaults, std::move(session), timeout);
}

ApiService::ApiService(const Bundle& bundle, UserDefaults& defaults,
                       std::shared_ptr<HttpClient> session, std::chrono::milliseconds timeout)
    : appConfig(initialConfig(bundle, defaults)),
      bundle_(bundle),
      defaults_(defaults),
      session_(std::move(session)),
      timeout_(timeout) {}

// Static because it runs while appConfig, the first member, is being initialised, before bundle_
// and defaults_ are bound.
AppConfig ApiService::initialConfig(const Bundle& bundle, const UserDefaults& defaults) {
    // An undecodable saved copy is passed over but left in place: the next good refresh
    // overwrites it.
    if (auto saved = defaults.data(savedConfigKey)) {
        if (auto config = AppConfig::decode(*saved))
            return *config;
    }
    if (auto bundled = bundle.resource("bundled-config", "json")) {
        if (auto config = AppConfig::decode(*bundled))
            return *config;
    }
    return AppConfig("");
}

ApiService::FetchStart ApiService::fetchConfig(FetchCompletion completion) {
    // A refresh in flight absorbs further calls; it is never doubled or cancelled.
    if (task_)
        return FetchStart::alreadyFetching;
    auto token = protocol::appToken(bundle_);
    if (!protocol::tokenConfigured(token))
        return FetchStart::tokenNotConfigured;
    const auto& endpoint = protocol::configEndpoint;
    auto url = protocol::endpointUrl(bundle_, endpoint.path);
    if (!url)
        return FetchStart::noBaseAddress;

    HttpRequest request;
    request.method = endpoint.method;
    request.url = *url;
    request.headers = {{protocol::tokenHeader, token}, {"Accept", "application/json"}};
    request.timeout = timeout_;
    request.maxResponseBytes = protocol::maxResponseBytes;
    // This relies on the completion never running inline: complete() would otherwise clear task_
    // before this assignment set it again, and later refreshes would be turned away.
    task_ = session_->start(
        std::move(request),
        weakCallback(weak_from_this(),
                     [completion = std::move(completion)](ApiService& self, HttpResult result) {
                         self.complete(std::move(result), completion);
                     }));
    refreshing = true;
    return FetchStart::started;
}

// The first check that fails decides the outcome. decoded can hold a value even on failure, when
// the site address is refused, so the caller must go by the outcome.
ApiService::FetchOutcome ApiService::evaluate(const HttpResult& result,
                                              std::optional<AppConfig>& decoded) const {
    if (result.error)
        return {FetchFailure::transport, result.error->message};
    if (!result.response)
        return {FetchFailure::transport, "no response"};
    auto status = result.response->status;
    if (status < 200 || status > 299)
        return {FetchFailure::status, std::to_string(status)};
    if (result.body.empty())
        return {FetchFailure::emptyBody, {}};
    std::string reason;
    decoded = AppConfig::decode(result.body, &reason);
    if (!decoded)
        return {FetchFailure::notAConfiguration, reason};
    if (!NavigationPolicy(decoded->targetUrl).base())
        return {FetchFailure::siteNotSecure, decoded->targetUrl};
    return {};
}

void ApiService::complete(HttpResult result, const FetchCompletion& completion) {
    // From here fetching() is false, while refreshing stays true until the completion has run.
    task_.reset();
    std::optional<AppConfig> decoded;
    auto outcome = evaluate(result, decoded);
    if (outcome.succeeded()) {
        appConfig = *decoded;
        if (auto encoded = decoded->encode()) {
            defaults_.setData(savedConfigKey, std::move(*encoded));
        } else {
            // Without a JSON form the older saved copy is dropped too, so the next launch does not
            // bring back a configuration that has been replaced.
            defaults_.remove(savedConfigKey);
        }
    }
    if (completion)
        completion(outcome);
    refreshing = false;
}

}  // namespace tavrin
