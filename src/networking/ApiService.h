#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/base/Published.h"
#include "src/config/AppConfig.h"
#include "src/platform/Bundle.h"
#include "src/platform/HttpClient.h"
#include "src/platform/UserDefaults.h"

namespace tavrin {

// Gives the app its configuration at every moment, online or not: the saved copy, else the
// bundled file, else the built-in configuration; refreshed from the backend on request. Also
// owns the session every backend call shares.
class ApiService : public std::enable_shared_from_this<ApiService> {
public:
    static constexpr std::chrono::milliseconds requestTimeout{10'000};
    static constexpr const char* savedConfigKey = "native_shell_config_v2";

    // Whether a call of fetchConfig() started a request, and if not, why.
    enum class FetchStart { started, alreadyFetching, tokenNotConfigured, noBaseAddress };

    enum class FetchFailure { transport, status, emptyBody, notAConfiguration, siteNotSecure };
    // How a refresh ended; on failure, detail says what went wrong (never the token).
    struct FetchOutcome {
        std::optional<FetchFailure> failure;
        std::string detail;
        bool succeeded() const { return !failure; }
    };
    using FetchCompletion = std::function<void(const FetchOutcome&)>;

    // The bundle and user defaults must outlive the service. The timeout is shortened by tests
    // only; the app keeps requestTimeout.
    static std::shared_ptr<ApiService> create(const Bundle& bundle, UserDefaults& defaults,
                                              std::shared_ptr<HttpClient> session,
                                              std::chrono::milliseconds timeout = requestTimeout);

    // The configuration in force; never absent. Every assignment notifies.
    Published<AppConfig> appConfig;

    // Starts one refresh unless one is in flight or the app is not set up. The completion, when
    // given, runs on the main thread when the request this call started ends.
    FetchStart fetchConfig(FetchCompletion completion = {});
    bool fetching() const { return task_ != nullptr; }
    // Whether a refresh is in flight, for observers: set when one starts, cleared once its
    // configuration (if it brought one) is in force and its completion has run.
    Published<bool> refreshing{false};

    const Bundle& bundle() const { return bundle_; }
    // The one session of every backend call.
    const std::shared_ptr<HttpClient>& session() const { return session_; }

    ApiService(const Bundle& bundle, UserDefaults& defaults, std::shared_ptr<HttpClient> session,
               std::chrono::milliseconds timeout);

private:
    static AppConfig initialConfig(const Bundle& bundle, const UserDefaults& defaults);
    void complete(HttpResult result, const FetchCompletion& completion);
    FetchOutcome evaluate(const HttpResult& result, std::optional<AppConfig>& decoded) const;

    const Bundle& bundle_;
    UserDefaults& defaults_;
    std::shared_ptr<HttpClient> session_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<HttpTask> task_;
};

}  // namespace tavrin
