#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/linux/DBus.h"
#include "src/base/MainLoop.h"
#include "src/platform/LocationManager.h"

namespace tavrin::linux {

struct GeoClueClientState;

// The system's position service (GeoClue 2 on the system bus), shared by every location manager
// of the app. It remembers the user's answer for the life of the process: GeoClue's agent asks
// when a client first starts, and a refusal shows as an access-denied error of that start.
// GeoClue's name is watched: when the service goes (a crash, an upgrade) every client made with
// it is dropped, and the next request, or a watch still running, makes a new one.
class GeoClueLocation : public std::enable_shared_from_this<GeoClueLocation> {
public:
    // desktopId is the app id, which GeoClue's agent shows and remembers the answer under.
    static std::shared_ptr<GeoClueLocation> create(MainLoop& loop, std::string desktopId);
    GeoClueLocation(MainLoop& loop, std::string desktopId);

    // Makes a manager for one web session; the factory holds this service weakly.
    std::function<std::unique_ptr<LocationManager>()> factory();
    std::unique_ptr<LocationManager> makeManager();

    LocationAuthorizationStatus status() const { return status_; }

private:
    friend struct GeoClueClientState;
    // Calls handler with the system bus, or nullptr when there is none.
    void withBus(std::function<void(GDBusConnection*)> handler);
    // Records the answer and tells every live manager.
    void setStatus(LocationAuthorizationStatus status);
    void serviceOwnerChanged(const std::string& oldOwner);

    MainLoop& loop_;
    std::string desktopId_;
    LocationAuthorizationStatus status_ = LocationAuthorizationStatus::notDetermined;
    GObjectPtr<GDBusConnection> bus_;
    bool busLookedUp_ = false;
    std::vector<std::function<void(GDBusConnection*)>> waitingForBus_;
    std::vector<std::weak_ptr<struct GeoClueClientState>> clients_;
    dbus::SignalSubscription serviceChanged_;
    dbus::Cancellable cancellable_;
};

// State of one manager's GeoClue client, shared with its deferred replies.
struct GeoClueClientState : std::enable_shared_from_this<GeoClueClientState> {
    GeoClueClientState(MainLoop& mainLoop, std::weak_ptr<GeoClueLocation> location)
        : loop(mainLoop), service(std::move(location)) {}
    ~GeoClueClientState();

    void notifyAuthorization();
    void ensureStarted();
    void learnOwner();
    void configure();
    void start();
    void stop();
    void locationUpdated(const std::string& path);
    void fail(const std::string& error);
    // Forgets the client (its service is gone, or it could not start): the next start makes a
    // new one. Replies still on their way are dropped.
    void dropClient();
    // Drops the client and, when a position is still wanted, makes a new one at once.
    void serviceGone();

    MainLoop& loop;
    std::weak_ptr<GeoClueLocation> service;
    std::weak_ptr<LocationManagerDelegate> delegate;
    unsigned accuracyLevel = 6;  // GCLUE_ACCURACY_LEVEL_STREET
    bool updating = false;       // the owner wants fixes
    bool authorizing = false;    // a start was made only to learn the answer
    enum class Client { none, creating, ready, starting, started } client = Client::none;
    GObjectPtr<GDBusConnection> bus;
    std::string serviceOwner;  // GeoClue's unique name: signals from anyone else are ignored
    std::string clientPath;
    std::string lastLocation;  // the path of the newest location object
    dbus::SignalSubscription locationUpdates;
    std::unique_ptr<dbus::Cancellable> cancellable = std::make_unique<dbus::Cancellable>();
};

// One location manager over a GeoClue client of its own. Fixes carry latitude, longitude,
// accuracy, altitude, speed, heading and the time GeoClue determined them; GeoClue gives no
// vertical accuracy, so the altitude is reported as not available.
class GeoClueLocationManager final : public LocationManager {
public:
    explicit GeoClueLocationManager(std::shared_ptr<GeoClueClientState> state)
        : state_(std::move(state)) {}

    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) override;
    void setDesiredAccuracy(LocationAccuracy accuracy) override;
    LocationAuthorizationStatus authorizationStatus() const override;
    void requestWhenInUseAuthorization() override;
    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;

private:
    std::shared_ptr<GeoClueClientState> state_;
};

}  // namespace tavrin::linux
