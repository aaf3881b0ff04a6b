#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {

enum class LocationAuthorizationStatus {
    notDetermined,
    restricted,
    denied,
    authorizedAlways,
    authorizedWhenInUse,
};

enum class LocationAccuracy { best, nearestTenMeters, hundredMeters, kilometer, threeKilometers };

// One position fix. A negative accuracy, speed or course means the value is not available.
struct Location {
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = -1;
    double verticalAccuracy = -1;
    double altitude = 0;
    double speed = -1;
    double course = -1;
    std::chrono::system_clock::time_point timestamp;
};

// Receives the location manager's events, always on the main thread.
class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    // Also raised once, soon after the delegate is set.
    virtual void locationManagerDidChangeAuthorization() = 0;
    virtual void locationManagerDidUpdateLocations(const std::vector<Location>& locations) = 0;
    virtual void locationManagerDidFail(const std::string& error) = 0;
};

// The device's position source.
class LocationManager {
public:
    virtual ~LocationManager() = default;

    virtual void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) = 0;
    virtual void setDesiredAccuracy(LocationAccuracy accuracy) = 0;
    virtual LocationAuthorizationStatus authorizationStatus() const = 0;
    // Asks the user once; the answer arrives as an authorisation change.
    virtual void requestWhenInUseAuthorization() = 0;
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
};

}  // namespace tavrin
