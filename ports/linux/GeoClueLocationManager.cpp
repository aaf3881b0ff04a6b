/*
 * Turns GeoClue's D-Bus interface into location managers that report to a delegate. Each manager
 * drives one client through none, creating, ready, starting and started, where each asynchronous
 * reply triggers the next call: CreateClient, GetNameOwner, two property writes, then Start. The
 * updating and authorizing flags say what is wanted, and replies read them again on arrival, so a
 * request made or withdrawn during a call still counts. The shared service object holds the bus
 * connection and the user's answer, and passes a new answer or a lost service on to its clients.
 */
#include "ports/linux/GeoClueLocationManager.h"

#include <cfloat>

#include "src/base/WeakCallback.h"

namespace tavrin::linux {
namespace {

// The well-known name serves to find the service. Calls on an existing client go to the unique
// name in serviceOwner, so they cannot reach another GeoClue that took over the name.
constexpr const char* serviceName = "org.freedesktop.GeoClue2";
constexpr const char* managerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* managerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* clientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* locationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* unavailable = "The location service is not available.";

// GeoClue's accuracy levels (GClueAccuracyLevel).
unsigned accuracyLevel(LocationAccuracy accuracy) {
    switch (accuracy) {
        case LocationAccuracy::best:
        case LocationAccuracy::nearestTenMeters:
            return 8;  // exact
        case LocationAccuracy::hundredMeters:
            return 6;  // street
        case LocationAccuracy::kilometer:
            return 5;  // neighbourhood
        case LocationAccuracy::threeKilometers:
            return 4;  // city
    }
    return 6;
}

// g_variant_lookup succeeds only when the key is there and its value has exactly type "d": a
// missing key or an integer value gives the fallback.
double number(GVariant* properties, const char* key, double fallback) {
    double value = fallback;
    if (!g_variant_lookup(properties, key, "d", &value))
        return fallback;
    return value;
}

Location locationFrom(GVariant* properties) {
    Location location;
    location.latitude = number(properties, "Latitude", 0);
    location.longitude = number(properties, "Longitude", 0);
    location.horizontalAccuracy = number(properties, "Accuracy", -1);
    // GeoClue marks an unknown altitude with -DBL_MAX; without a vertical accuracy the altitude
    // cannot be qualified either way, so it stays marked as not available.
    location.altitude = number(properties, "Altitude", -DBL_MAX);
    location.verticalAccuracy = -1;
    location.speed = number(properties, "Speed", -1);
    location.course = number(properties, "Heading", -1);
    guint64 seconds = 0;
    guint64 microseconds = 0;
    // The pair is whole seconds and the microseconds on top: (10, 500000) becomes 10.5 seconds
    // after the clock's epoch. Without the key the timestamp keeps the value Location gives it.
    if (g_variant_lookup(properties, "Timestamp", "(tt)", &seconds, &microseconds)) {
        location.timestamp = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds)));
    }
    return location;
}

}  // namespace

std::shared_ptr<GeoClueLocation> GeoClueLocation::create(MainLoop& loop, std::string desktopId) {
    return std::make_shared<GeoClueLocation>(loop, std::move(desktopId));
}

GeoClueLocation::GeoClueLocation(MainLoop& loop, std::string desktopId)
    : loop_(loop), desktopId_(std::move(desktopId)) {}

std::function<std::unique_ptr<LocationManager>()> GeoClueLocation::factory() {
    return [weak = weak_from_this()]() -> std::unique_ptr<LocationManager> {
        auto self = weak.lock();
        if (!self)
            return nullptr;
        return self->makeManager();
    };
}

std::unique_ptr<LocationManager> GeoClueLocation::makeManager() {
    auto state = std::make_shared<GeoClueClientState>(loop_, weak_from_this());
    std::erase_if(clients_, [](const auto& client) { return client.expired(); });
    clients_.push_back(state);
    return std::make_unique<GeoClueLocationManager>(std::move(state));
}

// The handler may run before this returns, when the bus is already known. Requests made during a
// lookup queue up: three managers starting together cause one lookup and three handler calls, in
// order.
void GeoClueLocation::withBus(std::function<void(GDBusConnection*)> handler) {
    if (bus_) {
        handler(bus_.get());
        return;
    }
    waitingForBus_.push_back(std::move(handler));
    if (busLookedUp_)
        return;
    busLookedUp_ = true;
    dbus::getBus(
        G_BUS_TYPE_SYSTEM, cancellable_.get(),
        weakCallback(weak_from_this(), [](GeoClueLocation& self, GDBusConnection* bus) {
            if (bus) {
                self.bus_ = GObjectPtr<GDBusConnection>::retain(bus);
                self.serviceChanged_ = dbus::SignalSubscription(
                    bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                    "/org/freedesktop/DBus", serviceName, G_DBUS_SIGNAL_FLAGS_NONE,
                    weakCallback(self.weak_from_this(), [](GeoClueLocation& location, const char*,
                                                           const char*, GVariant* parameters) {
                        const gchar* oldOwner = nullptr;
                        g_variant_get(parameters, "(&s&s&s)", nullptr, &oldOwner, nullptr);
                        location.serviceOwnerChanged(oldOwner);
                    }));
            } else {
                self.busLookedUp_ = false;  // try again on the next request
            }
            // Moved out first because a waiter can end up in withBus() again, for example when a
            // delegate retries on failure; adding to the vector being walked would invalidate the
            // loop.
            auto waiting = std::move(self.waitingForBus_);
            self.waitingForBus_.clear();
            for (auto& waiter : waiting)
                waiter(bus);
        }));
}

// Repeating the known answer notifies nobody. Notifications are posted and not called here, so a
// delegate that makes another manager in response does not change clients_ during the loop.
void GeoClueLocation::setStatus(LocationAuthorizationStatus status) {
    if (status_ == status)
        return;
    status_ = status;
    for (const auto& weak : clients_) {
        loop_.post(
            weakCallback(weak, [](GeoClueClientState& client) { client.notifyAuthorization(); }));
    }
}

// Clients live in the GeoClue that made them: once it has gone they are of no use, and a new
// GeoClue knows nothing of them.
void GeoClueLocation::serviceOwnerChanged(const std::string& oldOwner) {
    // No old owner means the service has just appeared. CreateClient can itself bring it up, and
    // the change from "" to ":1.42" must not drop the client being created.
    if (oldOwner.empty())
        return;
    for (const auto& weak : clients_) {
        if (auto client = weak.lock())
            client->serviceGone();
    }
}

// Removes the client on the service's side when its manager goes. Without a path and an owner
// there is no address to send the calls to.
GeoClueClientState::~GeoClueClientState() {
    if (!bus || clientPath.empty() || serviceOwner.empty())
        return;
    if (client == Client::started || client == Client::starting)
        dbus::callAndForget(bus.get(), {serviceOwner, clientPath, clientInterface}, "Stop",
                            nullptr);
    dbus::callAndForget(bus.get(), {serviceOwner, managerPath, managerInterface}, "DeleteClient",
                        g_variant_new("(o)", clientPath.c_str()));
}

// The delegate comes first: it may call startUpdatingLocation() on hearing the answer, and
// updating then keeps the client running. In the reverse order the client would be stopped and
// started again.
void GeoClueClientState::notifyAuthorization() {
    if (auto owner = delegate.lock())
        owner->locationManagerDidChangeAuthorization();
    if (authorizing) {
        authorizing = false;
        if (!updating)
            stop();
    }
}

// Clearing authorizing before the delegate runs lets it ask again from the callback without the
// new request being wiped afterwards. updating is left as the owner set it.
void GeoClueClientState::fail(const std::string& error) {
    authorizing = false;
    if (auto owner = delegate.lock())
        owner->locationManagerDidFail(error);
}

void GeoClueClientState::dropClient() {
    // Replies to the old client's calls now come back as cancelled; otherwise a late Start reply
    // could mark the next client as started. The bus and both flags are kept.
    cancellable = std::make_unique<dbus::Cancellable>();
    locationUpdates.reset();
    client = Client::none;
    clientPath.clear();
    serviceOwner.clear();
    lastLocation.clear();
}

void GeoClueClientState::serviceGone() {
    if (client == Client::none)
        return;
    // Worked out before dropClient() resets the state to none. A client idle in ready is just
    // forgotten until the next request.
    const bool wanted = client == Client::creating || client == Client::starting ||
                        (client == Client::started && updating);
    dropClient();
    if (wanted && (updating || authorizing))
        ensureStarted();
}

// Moves the client towards started from whatever state it is in. While creating or starting, the
// pending reply checks the flags itself.
void GeoClueClientState::ensureStarted() {
    switch (client) {
        case Client::none:
            break;
        case Client::creating:
        case Client::starting:
            return;
        case Client::ready:
            start();
            return;
        case Client::started:
            // GeoClue reports a position only when it changes: hand the current one over again.
            if (updating && !lastLocation.empty())
                locationUpdated(lastLocation);
            return;
    }
    auto owner = service.lock();
    if (!owner)
        return;
    // Set before withBus(), which may run the handler at once; the handler gives up unless the
    // state is creating.
    client = Client::creating;
    owner->withBus(
        weakCallback(weak_from_this(), [](GeoClueClientState& self, GDBusConnection* connection) {
            if (self.client != Client::creating)
                return;  // dropped meanwhile
            if (!connection) {
                self.client = Client::none;
                self.fail(unavailable);
                return;
            }
            // The state holds the connection itself, so its destructor can still delete the client
            // after the shared service object has gone.
            self.bus = GObjectPtr<GDBusConnection>::retain(connection);
            dbus::callMethod(connection, {serviceName, managerPath, managerInterface},
                             "CreateClient", nullptr, "(o)", self.cancellable->get(),
                             weakCallback(self.weak_from_this(),
                                          [](GeoClueClientState& state, dbus::DBusReply reply) {
                                              if (reply.cancelled)
                                                  return;
                                              if (!reply.ok()) {
                                                  state.client = Client::none;
                                                  state.fail(unavailable);
                                                  return;
                                              }
                                              const gchar* path = nullptr;
                                              g_variant_get(reply.body.get(), "(&o)", &path);
                                              state.clientPath = path;
                                              state.learnOwner();
                                          }));
        }));
}

// Finds the unique name used to address the client and filter its signals. The state stays
// creating through this step and configure().
void GeoClueClientState::learnOwner() {
    dbus::callMethod(
        bus.get(), {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
        "GetNameOwner", g_variant_new("(s)", serviceName), "(s)", cancellable->get(),
        weakCallback(weak_from_this(), [](GeoClueClientState& self, dbus::DBusReply reply) {
            if (reply.cancelled)
                return;
            if (!reply.ok()) {
                self.client = Client::none;
                self.fail(unavailable);
                return;
            }
            const gchar* owner = nullptr;
            g_variant_get(reply.body.get(), "(&s)", &owner);
            self.serviceOwner = owner;
            // Subscribed before Start is sent, so the first LocationUpdated is not missed.
            self.locationUpdates = dbus::SignalSubscription(
                self.bus.get(), owner, clientInterface, "LocationUpdated", self.clientPath.c_str(),
                nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                weakCallback(self.weak_from_this(), [](GeoClueClientState& state, const char*,
                                                       const char*, GVariant* parameters) {
                    const gchar* newPath = nullptr;
                    g_variant_get(parameters, "(&o&o)", nullptr, &newPath);
                    // Remembered even when nobody wants fixes: a position may arrive during a
                    // start made only for authorization, and ensureStarted() hands it over if
                    // updates are requested then.
                    state.lastLocation = newPath;
                    state.locationUpdated(newPath);
                }));
            self.configure();
        }));
}

void GeoClueClientState::configure() {
    auto owner = service.lock();
    if (!owner)
        return;
    const dbus::DBusTarget properties{serviceOwner, clientPath, propertiesInterface};
    dbus::callAndForget(bus.get(), properties, "Set",
                        g_variant_new("(ssv)", clientInterface, "DesktopId",
                                      g_variant_new_string(owner->desktopId_.c_str())));
    // Properties are set in order on one connection, so Start sees both.
    dbus::callMethod(
        bus.get(), properties, "Set",
        g_variant_new("(ssv)", clientInterface, "RequestedAccuracyLevel",
                      g_variant_new_uint32(accuracyLevel)),
        nullptr, cancellable->get(),
        weakCallback(weak_from_this(), [](GeoClueClientState& self, dbus::DBusReply reply) {
            if (reply.cancelled)
                return;
            if (!reply.ok()) {
                self.dropClient();
                self.fail(unavailable);
                return;
            }
            self.client = Client::ready;
            if (self.updating || self.authorizing)
                self.start();
        }));
}

void GeoClueClientState::start() {
    client = Client::starting;
    dbus::callMethod(
        bus.get(), {serviceOwner, clientPath, clientInterface}, "Start", nullptr, nullptr,
        cancellable->get(),
        weakCallback(
            weak_from_this(),
            [](GeoClueClientState& self, dbus::DBusReply reply) {
                if (reply.cancelled)
                    return;
                auto owner = self.service.lock();
                if (!reply.ok()) {
                    // A client that could not start is not reused: its service may have gone
                    // or be another one by now. The next start makes a fresh client.
                    if (self.bus && !self.serviceOwner.empty()) {
                        dbus::callAndForget(
                            self.bus.get(), {self.serviceOwner, managerPath, managerInterface},
                            "DeleteClient", g_variant_new("(o)", self.clientPath.c_str()));
                    }
                    // Comes after DeleteClient, which needs the owner and path cleared here.
                    // authorizing is untouched and is ended by the branches below.
                    self.dropClient();
                    // Only this error is recorded as the user's refusal. Any other leaves the
                    // status as it was, so a later request can still ask.
                    if (dbus::isErrorNamed(reply, "org.freedesktop.DBus.Error.AccessDenied")) {
                        // Cleared here rather than left to the notification: that is posted later,
                        // and not sent when denied was already recorded.
                        self.authorizing = false;
                        if (owner)
                            owner->setStatus(LocationAuthorizationStatus::denied);
                    } else {
                        self.fail("Location could not be determined: " + reply.errorMessage);
                    }
                    return;
                }
                self.client = Client::started;
                // stop() does nothing while the client is starting, so a stop made during the call
                // takes effect here.
                if (!self.updating && !self.authorizing) {
                    self.stop();  // stopped while starting
                    return;
                }
                // The notification this posts also ends authorizing, and stops the client when it
                // was started just for the answer.
                if (owner)
                    owner->setStatus(LocationAuthorizationStatus::authorizedWhenInUse);
            }),
        // The agent may ask the user before Start answers.
        G_MAXINT);
}

void GeoClueClientState::stop() {
    if (client != Client::started)
        return;
    client = Client::ready;
    dbus::callAndForget(bus.get(), {serviceOwner, clientPath, clientInterface}, "Stop", nullptr);
}

// Reads the location object at path and passes it on as one fix. The path "/" stands for no
// location.
void GeoClueClientState::locationUpdated(const std::string& path) {
    if (!updating || path.empty() || path == "/")
        return;
    dbus::callMethod(
        bus.get(), {serviceOwner, path, propertiesInterface}, "GetAll",
        g_variant_new("(s)", locationInterface), "(a{sv})", cancellable->get(),
        weakCallback(weak_from_this(), [](GeoClueClientState& self, dbus::DBusReply reply) {
            // updating is checked again because the owner may have stopped while GetAll was under
            // way. A failed read is skipped without telling the delegate.
            if (reply.cancelled || !reply.ok() || !self.updating)
                return;
            g_autoptr(GVariant) properties = g_variant_get_child_value(reply.body.get(), 0);
            const auto location = locationFrom(properties);
            if (auto owner = self.delegate.lock())
                owner->locationManagerDidUpdateLocations({location});
        }));
}

void GeoClueLocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    state_->delegate = std::move(delegate);
    state_->loop.post(weakCallback(state_->weak_from_this(), [](GeoClueClientState& state) {
        if (auto owner = state.delegate.lock())
            owner->locationManagerDidChangeAuthorization();
    }));
}

void GeoClueLocationManager::setDesiredAccuracy(LocationAccuracy accuracy) {
    // Only stored: configure() sends it when a client is set up, so set it before the first
    // request.
    state_->accuracyLevel = accuracyLevel(accuracy);
}

LocationAuthorizationStatus GeoClueLocationManager::authorizationStatus() const {
    auto service = state_->service.lock();
    return service ? service->status() : LocationAuthorizationStatus::notDetermined;
}

void GeoClueLocationManager::requestWhenInUseAuthorization() {
    auto service = state_->service.lock();
    if (!service)
        return;
    if (service->status() != LocationAuthorizationStatus::notDetermined) {
        state_->loop.post(weakCallback(state_->weak_from_this(), [](GeoClueClientState& state) {
            state.notifyAuthorization();
        }));
        return;
    }
    // GeoClue asks its agent when a client starts: the answer is the outcome of that start.
    state_->authorizing = true;
    state_->ensureStarted();
}

void GeoClueLocationManager::startUpdatingLocation() {
    state_->updating = true;
    state_->ensureStarted();
}

void GeoClueLocationManager::stopUpdatingLocation() {
    state_->updating = false;
    // A start waiting for the user's answer goes on; notifyAuthorization() stops the client once
    // the answer is in.
    if (!state_->authorizing)
        state_->stop();
}

}  // namespace tavrin::linux
