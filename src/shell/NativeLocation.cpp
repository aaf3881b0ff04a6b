/*
 * Turns a page's requests for the position into location manager calls, and fixes into JSON
 * replies. A request is entered in requests_ under its id, then either waits for permission or
 * starts updates under one shared deadline. A good fix answers the pending requests and drops the
 * one-shot ones, while a refusal, a failure or a timeout goes through stop(), which ends them all,
 * watches included. Each path that empties requests_ also stops the manager.
 */
#include "src/shell/NativeLocation.h"

#include <cmath>

#include "src/base/WeakCallback.h"

namespace tavrin {
namespace {

bool authorized(LocationAuthorizationStatus status) {
    return status == LocationAuthorizationStatus::authorizedAlways ||
           status == LocationAuthorizationStatus::authorizedWhenInUse;
}

bool refused(LocationAuthorizationStatus status) {
    return status == LocationAuthorizationStatus::restricted ||
           status == LocationAuthorizationStatus::denied;
}

nlohmann::json coordinates(const Location& location) {
    nlohmann::json coords = {{"latitude", location.latitude},
                             {"longitude", location.longitude},
                             {"accuracy", location.horizontalAccuracy}};
    // Negative readings mean that the value is not known, so the key is left out instead of
    // sending a meaningless number. NaN fails these comparisons and is left out as well.
    if (location.verticalAccuracy >= 0) {
        coords["altitude"] = location.altitude;
        coords["altitudeAccuracy"] = location.verticalAccuracy;
    }
    if (location.speed >= 0)
        coords["speed"] = location.speed;
    if (location.course >= 0)
        coords["heading"] = location.course;
    return coords;
}

double millisecondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<NativeLocation> NativeLocation::create(MainLoop& loop,
                                                       std::unique_ptr<LocationManager> manager) {
    auto location = std::make_shared<NativeLocation>(loop, std::move(manager));
    // weak_from_this() is empty until a shared_ptr owns the object, so the delegate is set here
    // and not in the constructor.
    location->manager_->setDelegate(location->weak_from_this());
    location->manager_->setDesiredAccuracy(LocationAccuracy::hundredMeters);
    return location;
}

NativeLocation::NativeLocation(MainLoop& loop, std::unique_ptr<LocationManager> manager)
    : loop_(loop), manager_(std::move(manager)) {}

NativeLocation::~NativeLocation() {
    // Pending requests are dropped without a reply; an owner that wants them answered calls stop()
    // first.
    deadline_.cancel();
    manager_->stopUpdatingLocation();
}

void NativeLocation::request(std::int64_t id, bool watch) {
    if (requests_.size() >= maximumRequests) {
        respond(id, tooManyRequests, 2);
        return;
    }
    requests_[id] = watch;
    auto status = manager_->authorizationStatus();
    if (authorized(status)) {
        start();
    } else if (refused(status)) {
        stop(permissionDenied, 1);
    } else {
        // The request stays in requests_ and no deadline is started for it;
        // locationManagerDidChangeAuthorization() carries on once the user has decided.
        manager_->requestWhenInUseAuthorization();
    }
}

void NativeLocation::start() {
    // Authorization can change with nothing pending; updates would then run with no request to end
    // them.
    if (requests_.empty())
        return;
    manager_->startUpdatingLocation();
    // Every start gives all pending requests, watches included, a fresh timeout.
    deadline_ = loop_.schedule(timeout, weakCallback(weak_from_this(), [](NativeLocation& self) {
                                   self.stop(timedOut, 3);
                               }));
}

void NativeLocation::clear(std::int64_t id) {
    requests_.erase(id);
    if (requests_.empty()) {
        manager_->stopUpdatingLocation();
        deadline_.cancel();
    }
}

void NativeLocation::stop(const std::string& message, int code) {
    manager_->stopUpdatingLocation();
    deadline_.cancel();
    // The map is emptied before the first reply, so a request made from within a reply lands in
    // the new map and not in the one being walked.
    auto answered = std::exchange(requests_, {});
    for (const auto& [id, watch] : answered)
        respond(id, message, code);
}

void NativeLocation::respond(std::int64_t id, const std::string& message, int code) {
    if (reply)
        reply(id, {{"error", {{"code", code}, {"message", message}}}});
}

void NativeLocation::locationManagerDidChangeAuthorization() {
    auto status = manager_->authorizationStatus();
    if (authorized(status)) {
        start();
    } else if (refused(status)) {
        stop(permissionDenied, 1);
    }
}

void NativeLocation::locationManagerDidUpdateLocations(const std::vector<Location>& locations) {
    if (locations.empty())
        return;
    const Location& location = locations.back();
    if (std::isnan(location.horizontalAccuracy) || location.horizontalAccuracy < 0)
        return;
    auto age = loop_.systemNow() - location.timestamp;
    // A fix dated ahead of the clock is rejected like an old one: 29 seconds off in either
    // direction passes, 30 does not. A rejected fix leaves the deadline running.
    if (age >= staleAfter || -age >= staleAfter)
        return;

    // Once a good fix has arrived, the remaining watches no longer time out.
    deadline_.cancel();
    const nlohmann::json payload = {{"coords", coordinates(location)},
                                    {"timestamp", millisecondsSince1970(location.timestamp)}};
    // The reply may end this object's owner; work on a copy and keep this object alive.
    auto self = shared_from_this();
    const auto pending = requests_;
    for (const auto& [id, watch] : pending) {
        if (reply)
            reply(id, payload);
        if (!watch)
            requests_.erase(id);
    }
    if (requests_.empty())
        manager_->stopUpdatingLocation();
}

// The platform's error text is dropped; the page gets the fixed message.
void NativeLocation::locationManagerDidFail(const std::string&) {
    stop(undetermined, 2);
}

}  // namespace tavrin
