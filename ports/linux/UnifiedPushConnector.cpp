/*
 * Finds a distributor on the bus, registers the app's token with it and then handles the calls
 * that distributor makes back. Registration is a chain of asynchronous calls, from discover()
 * through registerWith() to Register, and discovering_ stays true until the chain succeeds or
 * fails. The endpoint arrives separately, through handleCall() and answer(). distributorOwner_,
 * endpoint_ and awaitingFirstEndpoint_ decide who is heard and where an endpoint goes, so they are
 * reset together when the distributor is lost. The token and the distributor's name are saved in
 * the user defaults, so a later run can recognise a call before it has registered.
 */
#include "ports/linux/UnifiedPushConnector.h"

#include <algorithm>
#include <utility>

#include "src/base/WeakCallback.h"

namespace tavrin::linux {
namespace {

constexpr const char* distributorPath = "/org/unifiedpush/Distributor";
constexpr const char* distributorInterface = "org.unifiedpush.Distributor1";
constexpr const char* refused = "org.freedesktop.DBus.Error.AccessDenied";
const dbus::DBusTarget busDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus"};

}  // namespace

// The export is a second step after make_shared because its callbacks take weak_from_this(), which
// is still empty inside the constructor.
std::shared_ptr<UnifiedPushConnector> UnifiedPushConnector::create(
    MainLoop& loop, GDBusConnection* connection, std::string appId, std::string description,
    UserDefaults& defaults, PushConnectorExport* exported) {
    auto connector = std::make_shared<UnifiedPushConnector>(loop, connection, std::move(appId),
                                                            std::move(description), defaults);
    connector->exportConnector(exported);
    return connector;
}

// loop_ and defaults_ are kept as plain references, so both must outlive the connector.
UnifiedPushConnector::UnifiedPushConnector(MainLoop& loop, GDBusConnection* connection,
                                           std::string appId, std::string description,
                                           UserDefaults& defaults)
    : loop_(loop),
      connection_(GObjectPtr<GDBusConnection>::retain(connection)),
      appId_(std::move(appId)),
      description_(std::move(description)),
      defaults_(defaults) {}

UnifiedPushConnector::~UnifiedPushConnector() {
    // export_ may point to an object the caller owns, which lives on after this one, so the
    // handler is taken off it here.
    if (export_)
        export_->detach();
}

void UnifiedPushConnector::exportConnector(PushConnectorExport* exported) {
    // Without a connection export_ stays null and no distributor is watched for.
    if (!connection_)
        return;
    // ownExport_ owns the object only in this case; export_ is a bare pointer to whichever of the
    // two is in use.
    if (!exported) {
        ownExport_ = PushConnectorExport::install(connection_.get());
        exported = ownExport_.get();
    }
    export_ = exported;
    if (export_) {
        export_->attach([weak = weak_from_this()](const char* sender, const char* method,
                                                  GVariant* parameters,
                                                  GDBusMethodInvocation* invocation) {
            if (auto connector = weak.lock()) {
                connector->handleCall(sender, method, parameters, invocation);
                return;
            }
            // An invocation has to be answered even when the connector is gone, or the caller
            // would wait for its reply until it times out.
            g_dbus_method_invocation_return_dbus_error(invocation, refused, "The app is closing.");
        });
    }
    // A distributor that appears later is used when a registration is waiting for one.
    distributorsChanged_ = dbus::SignalSubscription(
        connection_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", "org.unifiedpush.Distributor",
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
        weakCallback(weak_from_this(), [](UnifiedPushConnector& self, const char*, const char*,
                                          GVariant* parameters) {
            const gchar* name = nullptr;
            const gchar* oldOwner = nullptr;
            const gchar* newOwner = nullptr;
            g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
            // The test for an empty owner matters: a name that has just appeared has the old owner
            // "", which would otherwise equal an unset distributorOwner_.
            if (!self.distributorOwner_.empty() && self.distributorOwner_ == oldOwner) {
                // The distributor went: its endpoint can no longer reach this app.
                self.distributorOwner_.clear();
                self.endpoint_.reset();
                // While registration is still wanted, the next endpoint counts as a first one
                // again and goes to onRegistered_ instead of the delegate.
                self.awaitingFirstEndpoint_ = self.wanted_;
            }
            // An empty newOwner means that a name left the bus. When a name passes straight from
            // one owner to another, a single signal clears the old registration above and starts a
            // new one here.
            if (self.wanted_ && self.distributorOwner_.empty() && !self.discovering_ &&
                *newOwner != '\0') {
                self.discover();
            }
        }));
}

// Only reads: unlike token() it creates nothing, so an incoming call cannot cause a token to be
// made. The result is empty when no registration has ever saved one.
const std::string& UnifiedPushConnector::knownToken() {
    if (token_.empty()) {
        if (auto saved = defaults_.string(tokenKey))
            token_ = *saved;
    }
    return token_;
}

// Saves a new token at once, so that later runs register under the same one and handleCall() can
// match it after a restart.
const std::string& UnifiedPushConnector::token() {
    if (token_.empty()) {
        if (auto saved = defaults_.string(tokenKey); saved && !saved->empty()) {
            token_ = *saved;
        } else {
            g_autofree gchar* fresh = g_uuid_string_random();
            token_ = fresh;
            defaults_.setString(tokenKey, token_);
        }
    }
    return token_;
}

void UnifiedPushConnector::fetchToken(
    std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) {
    // The completion is posted in each case, here or by answerFetches(), and is not called from
    // inside fetchToken().
    if (endpoint_) {
        loop_.post([completion = std::move(completion), endpoint = endpoint_] {
            completion(endpoint, std::nullopt);
        });
        return;
    }
    // Answered later by a new endpoint, a failed registration or a withdrawal. A failure leaves
    // awaitingFirstEndpoint_ set, so a fetch made after it waits for a distributor to appear.
    if (discovering_ || awaitingFirstEndpoint_) {
        fetches_.push_back(std::move(completion));
        return;
    }
    loop_.post([completion = std::move(completion)] {
        completion(std::nullopt, std::string("No push distributor is registered."));
    });
}

// An endpoint takes precedence over the error: the error is passed on only while endpoint_ is
// empty. Callers that mean to report a failure therefore reset endpoint_ first.
void UnifiedPushConnector::answerFetches(std::optional<std::string> error) {
    auto waiting = std::move(fetches_);
    fetches_.clear();
    for (auto& completion : waiting) {
        loop_.post([completion = std::move(completion), endpoint = endpoint_, error] {
            completion(endpoint, endpoint ? std::nullopt : error);
        });
    }
}

void UnifiedPushConnector::registerForRemoteNotifications() {
    wanted_ = true;
    if (endpoint_) {
        // Each registration hands the device token over again, as the system does.
        loop_.post(weakCallback(weak_from_this(), [](UnifiedPushConnector& self) {
            // Checked again because the endpoint may have been reset between posting and running.
            if (self.endpoint_ && self.onRegistered_)
                self.onRegistered_(*self.endpoint_);
        }));
        return;
    }
    awaitingFirstEndpoint_ = true;
    // A known owner without an endpoint means that Register has been sent or accepted, so
    // NewEndpoint is awaited and no second search is started.
    if (!discovering_ && distributorOwner_.empty())
        discover();
}

void UnifiedPushConnector::unregisterForRemoteNotifications() {
    wanted_ = false;
    awaitingFirstEndpoint_ = false;
    // Has to come before distributorOwner_ is cleared, as that is the address of the call. A
    // registration still in flight is undone when its reply finds wanted_ false.
    if (connection_ && !distributorOwner_.empty()) {
        dbus::callAndForget(connection_.get(),
                            {distributorOwner_, distributorPath, distributorInterface},
                            "Unregister", g_variant_new("(s)", token().c_str()));
    }
    distributorOwner_.clear();
    endpoint_.reset();
    answerFetches("Push registration was withdrawn.");
}

// Looks only at names on the bus at this moment; distributors that come later are noticed through
// NameOwnerChanged.
void UnifiedPushConnector::discover() {
    if (!connection_)
        return;
    discovering_ = true;
    dbus::callMethod(
        connection_.get(), busDaemon, "ListNames", nullptr, "(as)", cancellable_.get(),
        weakCallback(weak_from_this(), [](UnifiedPushConnector& self, dbus::DBusReply reply) {
            std::vector<std::string> names;
            if (reply.ok()) {
                GVariantIter* iter = nullptr;
                const gchar* name = nullptr;
                g_variant_get(reply.body.get(), "(as)", &iter);
                while (g_variant_iter_loop(iter, "&s", &name)) {
                    // The list also holds unique names such as ":1.7" and unrelated services,
                    // which the prefix drops.
                    if (g_str_has_prefix(name, distributorPrefix))
                        names.emplace_back(name);
                }
                g_variant_iter_free(iter);
            }
            if (names.empty()) {
                self.registrationFailed("No push distributor is installed.");
                return;
            }
            // The bus promises no order, so sorting makes the choice repeatable: of names ending
            // in "b" and "a", the one in "a" is taken.
            std::sort(names.begin(), names.end());
            auto chosen = names.front();
            // The distributor used before wins over the sorted order while it is present, so
            // installing another one does not move the registration.
            if (auto saved = self.defaults_.string(distributorKey);
                saved && std::find(names.begin(), names.end(), *saved) != names.end()) {
                chosen = *saved;
            }
            self.registerWith(std::move(chosen));
        }));
}

void UnifiedPushConnector::registerWith(std::string name) {
    distributorName_ = std::move(name);
    // Register with the unique name that owns the distributor's name now: that peer alone may
    // call the connector afterwards.
    dbus::callMethod(
        connection_.get(), busDaemon, "GetNameOwner",
        g_variant_new("(s)", distributorName_.c_str()), "(s)", cancellable_.get(),
        weakCallback(weak_from_this(), [](UnifiedPushConnector& self, dbus::DBusReply reply) {
            if (!reply.ok()) {
                self.registrationFailed("The push distributor is gone.");
                return;
            }
            const gchar* owner = nullptr;
            g_variant_get(reply.body.get(), "(&s)", &owner);
            // Copied because owner points into the reply's body, while the name is needed in the
            // callback of the next call.
            std::string unique = owner;
            // A distributor may hand over the endpoint before it answers Register.
            self.distributorOwner_ = unique;
            // token() creates and saves a missing token while the arguments are built, so it can
            // already be matched if the distributor calls back before answering.
            dbus::callMethod(
                self.connection_.get(), {unique, distributorPath, distributorInterface}, "Register",
                g_variant_new("(sss)", self.appId_.c_str(), self.token().c_str(),
                              self.description_.c_str()),
                "(ss)", self.cancellable_.get(),
                weakCallback(self.weak_from_this(), [unique](UnifiedPushConnector& connector,
                                                             dbus::DBusReply answer) {
                    if (!answer.ok()) {
                        connector.registrationFailed(answer.errorMessage);
                        return;
                    }
                    const gchar* result = nullptr;
                    const gchar* reason = nullptr;
                    g_variant_get(answer.body.get(), "(&s&s)", &result, &reason);
                    if (g_strcmp0(result, "REGISTRATION_SUCCEEDED") != 0) {
                        // The distributor's own reason is used unless it is empty.
                        connector.registrationFailed(*reason ? reason
                                                             : "Push registration was refused.");
                        return;
                    }
                    connector.discovering_ = false;
                    // Registration was withdrawn while Register was under way. The captured unique
                    // name is used because unregisterForRemoteNotifications() may already have
                    // cleared distributorOwner_.
                    if (!connector.wanted_) {
                        connector.distributorOwner_.clear();
                        dbus::callAndForget(connector.connection_.get(),
                                            {unique, distributorPath, distributorInterface},
                                            "Unregister",
                                            g_variant_new("(s)", connector.token().c_str()));
                        return;
                    }
                    // Saved only after success, so a distributor that refused is not preferred
                    // next time.
                    connector.defaults_.setString(distributorKey, connector.distributorName_);
                    // The endpoint follows through NewEndpoint.
                }));
        }));
}

// wanted_ is left as it is, and the cleared owner and discovering_ let the next distributor that
// appears start a new attempt.
void UnifiedPushConnector::registrationFailed(const std::string& reason) {
    discovering_ = false;
    distributorOwner_.clear();
    answerFetches(reason);
}

void UnifiedPushConnector::setMessageHandler(
    std::function<void(std::string message, std::string id)> handler) {
    onMessage_ = std::move(handler);
    // Taken out before delivery, so a handler that calls setMessageHandler() again does not
    // receive the same messages twice. They are handed over in order of arrival, within this call.
    auto waiting = std::move(waitingMessages_);
    waitingMessages_.clear();
    for (auto& [message, id] : waiting) {
        if (onMessage_)
            onMessage_(std::move(message), std::move(id));
    }
}

namespace {

// An invocation answered later; refused when nobody answered it.
struct PendingInvocation {
    explicit PendingInvocation(GDBusMethodInvocation* call) : invocation(call) {}
    // Runs when the last holder lets go, so an early return in handleCall() or in its lookup
    // callback amounts to a refusal.
    ~PendingInvocation() {
        if (invocation)
            refuse();
    }
    void refuse() {
        // GDBus takes over the invocation with the answer, so the pointer is cleared to keep the
        // destructor from answering a second time.
        g_dbus_method_invocation_return_dbus_error(std::exchange(invocation, nullptr), refused,
                                                   "Not the registered push distributor.");
    }
    GDBusMethodInvocation* take() { return std::exchange(invocation, nullptr); }
    GDBusMethodInvocation* invocation;
};

}  // namespace

// Checks the token, then the sender. The answer is given at once when a distributor is registered,
// otherwise after a bus lookup.
void UnifiedPushConnector::handleCall(const char* sender, const char* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation) {
    const gchar* token = nullptr;
    g_variant_get_child(parameters, 0, "&s", &token);
    auto call = std::make_shared<PendingInvocation>(invocation);
    // knownToken() also fills token_ for the comparison. Without the test for empty, a caller
    // passing "" would match an app that has no token.
    if (knownToken().empty() || g_strcmp0(token, token_.c_str()) != 0)
        return;  // refused
    if (!distributorOwner_.empty()) {
        if (g_strcmp0(sender, distributorOwner_.c_str()) == 0)
            answer(method, parameters, call->take());
        return;
    }
    // No registration in this run yet (the distributor started the app, or registration is
    // under way): the distributor registered with earlier is heard through its present owner.
    const auto saved = defaults_.string(distributorKey);
    if (!connection_ || !saved || !g_str_has_prefix(saved->c_str(), distributorPrefix))
        return;  // refused
    // Everything the callback needs is copied or referenced, since sender and parameters are only
    // lent for this call; hold keeps the process running until the lookup is answered.
    dbus::callMethod(
        connection_.get(), busDaemon, "GetNameOwner", g_variant_new("(s)", saved->c_str()), "(s)",
        cancellable_.get(),
        weakCallback(
            weak_from_this(),
            [call, hold = keepAlive_ ? keepAlive_() : nullptr,
             caller = std::string(sender ? sender : ""),
             arguments = std::make_shared<GVariantPtr>(g_variant_ref(parameters)),
             name = std::string(method)](UnifiedPushConnector& self, dbus::DBusReply owner) {
                const gchar* unique = nullptr;
                if (owner.ok())
                    g_variant_get(owner.body.get(), "(&s)", &unique);
                // unique stays null when the lookup fails. If the name now belongs to ":1.31", a
                // call from ":1.20" is refused.
                if (!unique || caller != unique)
                    return;  // refused
                self.answer(name.c_str(), arguments->get(), call->take());
            }));
}

// Acts on a call that has passed the checks, then sends an empty reply.
void UnifiedPushConnector::answer(const char* method, GVariant* parameters,
                                  GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "NewEndpoint") {
        const gchar* endpoint = nullptr;
        g_variant_get_child(parameters, 1, "&s", &endpoint);
        // Compared before the assignment below; an unset endpoint_ counts as different from any
        // string.
        const bool changed = endpoint_ != endpoint;
        endpoint_ = endpoint;
        answerFetches(std::nullopt);
        // With A, A, B arriving after registration, the first A goes to onRegistered_, the repeat
        // is ignored and B goes to the delegate if auto-init is on.
        if (awaitingFirstEndpoint_) {
            awaitingFirstEndpoint_ = false;
            if (onRegistered_)
                onRegistered_(*endpoint_);
        } else if (changed && autoInit_) {
            if (auto delegate = delegate_.lock())
                delegate->didReceiveRegistrationToken(endpoint_);
        }
    } else if (name == "Message") {
        gsize size = 0;
        // Holds the array while data points into it. A message may contain zero bytes, so its
        // length comes from size, and an empty array gives a null data pointer.
        g_autoptr(GVariant) bytes = g_variant_get_child_value(parameters, 1);
        const auto* data =
            static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, sizeof(guchar)));
        std::string message(data ? data : "", size);
        const gchar* id = nullptr;
        g_variant_get_child(parameters, 2, "&s", &id);
        if (onMessage_)
            onMessage_(std::move(message), id);
        else
            waitingMessages_.emplace_back(std::move(message), id);
    } else if (name == "Unregistered") {
        // No new search starts here; it follows from the next registerForRemoteNotifications() or
        // from a distributor appearing on the bus.
        distributorOwner_.clear();
        endpoint_.reset();
        awaitingFirstEndpoint_ = wanted_;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace tavrin::linux
