#include "networking/ApiService.h"

#include "base/WeakCallback.h"
#include "shell/NavigationPolicy.h"

namespace tavrin {

std::shared_ptr<ApiService> ApiService::create(const Bundle& bundle, UserDefaults& defaults,
                                               std::shared_ptr<HttpClient> session,
                                               std::chrono::milliseconds timeout) {
    return std::make_shared<ApiService>(bundle, defaults, std::move(session), timeout);
}

ApiService::ApiService(const Bundle& bundle, UserDefaults& defaults,
                       std::shared_ptr<HttpClient> session, std::chrono::milliseconds timeout)
    : appConfig(initialConfig(bundle, defaults)),
      bundle_(bundle),
      defaults_(defaults),
      session_(std::move(session)),
      timeout_(timeout) {}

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

std::optional<Url> ApiService::baseURL(const Bundle& bundle) {
    auto url = Url::parse(bundle.infoString("API_BASE_URL").value_or(""));
    if (!url || !NavigationPolicy::validHTTPS(*url))
        return std::nullopt;
    return url;
}

std::string ApiService::appToken(const Bundle& bundle) {
    return bundle.infoString("APP_TOKEN").value_or(missingToken);
}

bool ApiService::tokenConfigured(std::string_view token) {
    return !token.empty() && token != missingToken;
}

std::optional<Url> ApiService::endpoint(const Bundle& bundle, std::string_view path) {
    auto base = baseURL(bundle);
    if (!base)
        return std::nullopt;
    std::string_view text = base->text();
    auto first = text.find_first_not_of('/');
    text = first == std::string_view::npos
               ? std::string_view()
               : text.substr(first, text.find_last_not_of('/') - first + 1);
    return Url::parse(std::string(text) + "/v1/" + std::string(path));
}

ApiService::FetchStart ApiService::fetchConfig(FetchCompletion completion) {
    // A refresh in flight absorbs further calls; it is never doubled or cancelled.
    if (task_)
        return FetchStart::alreadyFetching;
    auto token = appToken(bundle_);
    if (!tokenConfigured(token))
        return FetchStart::tokenNotConfigured;
    auto url = endpoint(bundle_, "config");
    if (!url)
        return FetchStart::noBaseAddress;

    HttpRequest request;
    request.method = "GET";
    request.url = *url;
    request.headers = {{"X-App-Token", token}, {"Accept", "application/json"}};
    request.timeout = timeout_;
    request.maxResponseBytes = maxResponseBytes;
    task_ = session_->start(
        std::move(request),
        weakCallback(weak_from_this(),
                     [completion = std::move(completion)](ApiService& self, HttpResult result) {
                         self.complete(std::move(result), completion);
                     }));
    refreshing = true;
    return FetchStart::started;
}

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
    task_.reset();
    std::optional<AppConfig> decoded;
    auto outcome = evaluate(result, decoded);
    if (outcome.succeeded()) {
        appConfig = *decoded;
        if (auto encoded = decoded->encode()) {
            defaults_.setData(savedConfigKey, std::move(*encoded));
        } else {
            defaults_.remove(savedConfigKey);
        }
    }
    if (completion)
        completion(outcome);
    refreshing = false;
}

}  // namespace tavrin
