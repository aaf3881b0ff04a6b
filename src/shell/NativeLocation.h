#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "src/base/MainLoop.h"
#include "src/platform/LocationManager.h"

namespace tavrin {

// Answers the page's requests for the device position: one-shot requests get the first good
// fix, watches every good fix until cleared or stopped. Each web session owns one.
class NativeLocation final : public LocationManagerDelegate,
                             public std::enable_shared_from_this<NativeLocation> {
public:
    using Reply = std::function<void(std::int64_t id, const nlohmann::json& payload)>;

    static constexpr std::size_t maximumRequests = 16;
    static constexpr std::chrono::seconds timeout{15};
    static constexpr std::chrono::seconds staleAfter{30};

    static constexpr const char* permissionDenied = "Location permission was denied.";
    static constexpr const char* tooManyRequests = "Too many location requests.";
    static constexpr const char* undetermined = "Location could not be determined.";
    static constexpr const char* timedOut = "Location request timed out.";
    static constexpr const char* inactive =
        "Location is unavailable while this screen is inactive.";
    static constexpr const char* disabled = "Location is disabled for this app.";

    static std::shared_ptr<NativeLocation> create(MainLoop& loop,
                                                  std::unique_ptr<LocationManager> manager);
    ~NativeLocation() override;

    // Set by the owning session; without it replies are dropped but bookkeeping runs as usual.
    Reply reply;

    void request(std::int64_t id, bool watch);
    void clear(std::int64_t id);
    // Fails every pending request with message and code, and stops updates.
    void stop(const std::string& message, int code);

    std::size_t pendingRequests() const { return requests_.size(); }

    void locationManagerDidChangeAuthorization() override;
    void locationManagerDidUpdateLocations(const std::vector<Location>& locations) override;
    void locationManagerDidFail(const std::string& error) override;

    NativeLocation(MainLoop& loop, std::unique_ptr<LocationManager> manager);

private:
    void start();
    void respond(std::int64_t id, const std::string& message, int code);

    MainLoop& loop_;
    std::unique_ptr<LocationManager> manager_;
    // Request id to watch flag.
    std::map<std::int64_t, bool> requests_;
    TimerHandle deadline_;
};

}  // namespace tavrin
