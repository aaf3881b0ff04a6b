/*
 * Answers the app's authentication requests over the system bus, with a fingerprint check by
 * fprintd or an authorization check by polkit. Contexts from factory() hold the service weakly and
 * own one Attempt for the request in progress. The D-Bus callbacks hold that Attempt weakly too,
 * so dropping the context, or starting another request on it, ends the work. Separately, refresh()
 * probes whether a reader with enrolled fingers exists, and whenProbed() lets a request wait a
 * bounded time for that answer. Both ways of authenticating end in Attempt::finish(), which
 * replies at most once.
 */
#include "ports/linux/SystemAuth.h"

#include <algorithm>
#include <map>

#include "src/base/WeakCallback.h"

namespace tavrin::linux {
namespace {

// The well-known name serves to start fprintd, look up its owner and filter NameOwnerChanged.
// Calls to the reader go to the unique name found that way, so one sequence of calls stays with
// one process.
constexpr const char* fprintdName = "net.reactivated.Fprint";
constexpr const char* fprintdManagerPath = "/net/reactivated/Fprint/Manager";
constexpr const char* fprintdManager = "net.reactivated.Fprint.Manager";
constexpr const char* fprintdDevice = "net.reactivated.Fprint.Device";
const dbus::DBusTarget polkit{"org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                              "org.freedesktop.PolicyKit1.Authority"};
const dbus::DBusTarget busDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus"};

// Readable sentences for the reader's outcomes and errors; anything unknown keeps the service's
// own message, and no message at all leaves the lock screen's generic text.
std::optional<std::string> describe(const std::string& outcome, const std::string& message) {
    // Keys are both VerifyStatus results and D-Bus error names, so one lookup serves both kinds of
    // failure. The map is built once, on the first call.
    static const std::map<std::string, std::string> sentences = {
        {"verify-no-match", "The fingerprint did not match."},
        {"verify-disconnected", "The fingerprint reader was disconnected."},
        {"verify-unknown-error", "The fingerprint reader failed."},
        {"net.reactivated.Fprint.Error.NoSuchDevice", "No fingerprint reader was found."},
        {"net.reactivated.Fprint.Error.NoEnrolledPrints", "No fingerprints are enrolled."},
        {"net.reactivated.Fprint.Error.AlreadyInUse",
         "The fingerprint reader is in use by another application."},
        {"net.reactivated.Fprint.Error.PermissionDenied",
         "You are not allowed to use the fingerprint reader."},
        {"org.freedesktop.DBus.Error.ServiceUnknown",
         "The system's authentication service is not available."},
        {"org.freedesktop.DBus.Error.NameHasNoOwner",
         "The system's authentication service is not available."},
    };
    // A known key wins over the service's message. A final reader result that is not in the table
    // is passed with an empty message and so gives nullopt.
    if (auto found = sentences.find(outcome); found != sentences.end())
        return found->second;
    if (!message.empty())
        return message;
    return std::nullopt;
}

// fprintd is started by the bus on demand and exits when idle: ask the bus to start it, then learn
// the unique name that answers for it. A start fails for an fprintd that runs without being
// activatable, so only the owner lookup decides; found gets its reply (NameHasNoOwner when there
// is no fprintd).
void findFprintd(GDBusConnection* bus, GCancellable* cancellable,
                 std::function<void(dbus::DBusReply)> found) {
    // The callback runs after the caller has returned, so it keeps its own references to the
    // connection and the cancellable for the second call.
    dbus::callMethod(bus, busDaemon, "StartServiceByName", g_variant_new("(su)", fprintdName, 0u),
                     "(u)", cancellable,
                     [connection = std::make_shared<GObjectPtr<GDBusConnection>>(
                          GObjectPtr<GDBusConnection>::retain(bus)),
                      cancel = std::make_shared<GObjectPtr<GCancellable>>(
                          GObjectPtr<GCancellable>::retain(cancellable)),
                      found = std::move(found)](dbus::DBusReply started) mutable {
                         // A cancelled start ends here with its own reply; asking for the owner
                         // would only carry on work that nobody wants. Any other failure falls
                         // through to the lookup.
                         if (started.cancelled) {
                             found(std::move(started));
                             return;
                         }
                         dbus::callMethod(connection->get(), busDaemon, "GetNameOwner",
                                          g_variant_new("(s)", fprintdName), "(s)", cancel->get(),
                                          std::move(found));
                     });
}

// One request at a time runs through attempt_, the lasting strong reference to it. Replacing or
// destroying it runs ~Attempt, which stops the reader or the polkit dialog without calling the old
// reply.
class SystemAuthContext final : public AuthContext {
public:
    explicit SystemAuthContext(std::weak_ptr<SystemAuth> service) : service_(std::move(service)) {}

    // Answers at once from the last finished probe and makes no D-Bus call, so a reader whose
    // first probe is still running may not be counted yet.
    bool canEvaluatePolicy(AuthPolicy policy) override {
        asked_ = true;
        auto service = service_.lock();
        if (!service)
            return false;
        if (policy == AuthPolicy::deviceOwnerAuthenticationWithBiometrics)
            return service->fingerprintAvailable();
        return true;  // polkit answers for the device owner; its absence is reported as a failure
    }
    // Reports none until canEvaluatePolicy() has been called on this context, even when a reader
    // is already known.
    BiometryType biometryType() const override {
        auto service = service_.lock();
        return asked_ && service && service->fingerprintAvailable() ? BiometryType::touchID
                                                                    : BiometryType::none;
    }
    void evaluatePolicy(AuthPolicy policy, const std::string&,
                        std::function<void(bool, std::optional<AuthError>)> reply) override {
        auto service = service_.lock();
        if (!service) {
            reply(false, std::nullopt);
            return;
        }
        // The assignment drops the previous attempt before the new one sends anything, so the old
        // VerifyStop and Release are queued ahead of the new Claim.
        attempt_ = std::make_shared<SystemAuth::Attempt>();
        attempt_->reply = std::move(reply);
        if (policy == AuthPolicy::deviceOwnerAuthenticationWithBiometrics) {
            service->verifyFingerprint(attempt_);
            // The verification does not wait for this probe; it brings the availability flag up to
            // date for later questions.
            service->refresh();
            return;
        }
        // The device owner may prove themselves with a finger as well as with the password: the
        // answer of a fresh probe decides, which also starts fprintd when it is not running.
        service->refresh();
        // Weak captures keep a waiting request from outliving its context: if the context goes
        // away before the probe ends, the callback finds no attempt and does nothing.
        service->whenProbed([weak = std::weak_ptr<SystemAuth>(service),
                             attempt = std::weak_ptr<SystemAuth::Attempt>(attempt_)] {
            auto owner = weak.lock();
            auto waiting = attempt.lock();
            if (!owner || !waiting)
                return;
            if (owner->fingerprintAvailable())
                owner->verifyFingerprint(waiting);
            else
                owner->checkAuthorization(waiting);
        });
    }

private:
    std::weak_ptr<SystemAuth> service_;
    std::shared_ptr<SystemAuth::Attempt> attempt_;
    bool asked_ = false;
};

}  // namespace

// The first probe starts here and not in the constructor, because weak_from_this() is empty until
// a shared_ptr owns the object.
std::shared_ptr<SystemAuth> SystemAuth::create(MainLoop& loop, std::string actionId,
                                               std::chrono::milliseconds probeLimit) {
    auto auth = std::make_shared<SystemAuth>(loop, std::move(actionId), probeLimit);
    auth->refresh();
    return auth;
}

SystemAuth::SystemAuth(MainLoop& loop, std::string actionId, std::chrono::milliseconds probeLimit)
    : loop_(loop), actionId_(std::move(actionId)), probeLimit_(probeLimit) {}

// Contexts may outlive the service: the factory and the contexts hold only a weak pointer, and a
// context whose service is gone answers false.
AuthContextFactory SystemAuth::factory() {
    return [weak = weak_from_this()] { return std::make_unique<SystemAuthContext>(weak); };
}

// Runs the handler at once when the connection is already held, so callers must have their state
// ready before calling. The handler gets null when there is no bus; that failure is not stored,
// and the next call tries again.
void SystemAuth::withBus(std::function<void(GDBusConnection*)> handler) {
    if (bus_) {
        handler(bus_.get());
        return;
    }
    dbus::getBus(
        G_BUS_TYPE_SYSTEM, cancellable_.get(),
        weakCallback(weak_from_this(), [handler = std::move(handler)](SystemAuth& self,
                                                                      GDBusConnection* bus) {
            // Several calls may be waiting for the bus together. The first to get it stores it and
            // subscribes; the others only run their handlers, so there is one subscription.
            if (bus && !self.bus_) {
                self.bus_ = GObjectPtr<GDBusConnection>::retain(bus);
                self.fprintdChanged_ = dbus::SignalSubscription(
                    bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                    "/org/freedesktop/DBus", fprintdName, G_DBUS_SIGNAL_FLAGS_NONE,
                    // Only an appearance is news: fprintd leaving when idle does not
                    // take the reader away, and probing then would start it again.
                    weakCallback(self.weak_from_this(), [](SystemAuth& auth, const char*,
                                                           const char*, GVariant* parameters) {
                        const gchar* newOwner = nullptr;
                        // The arguments are name, old owner and new owner; the first two are
                        // skipped. An old owner of \"\" with a new owner of \":1.42\" is an
                        // appearance and probes; \":1.42\" followed by \"\" is a departure and
                        // does not. newOwner points into parameters and must not be freed.
                        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
                        if (*newOwner != '\0')
                            auth.refresh();
                    }));
            }
            handler(bus);
        }));
}

// Every path through refresh() ends here, which balances its increment of probing_. With two
// probes overlapping the count goes 2, 1, 0, and the waiters are released only at 0, after
// onChange_ and done have seen the new value.
void SystemAuth::probeDone(bool available, const std::function<void()>& done) {
    // Compared before the flag is overwritten, so a probe that confirms the known state does not
    // call onChange_.
    const bool changed = available != fingerprint_;
    fingerprint_ = available;
    probed_ = true;
    probing_ = std::max(0, probing_ - 1);
    if (changed && onChange_)
        onChange_();
    if (done)
        done();
    if (probing_ == 0)
        releaseWaiters();
}

// Runs ready once no probe is in progress, or after probeLimit_ if that comes first. In the second
// case ready sees the result of the last probe that finished.
void SystemAuth::whenProbed(std::function<void()> ready) {
    if (probing_ == 0 && !probed_)
        refresh();
    waiters_.push_back(std::move(ready));
    if (probing_ == 0) {
        // Posted even though the answer is known, so ready does not run inside whenProbed(). If
        // another probe has begun by then, the waiters stay queued for its probeDone().
        loop_.post(weakCallback(weak_from_this(), [](SystemAuth& self) {
            if (self.probing_ == 0)
                self.releaseWaiters();
        }));
        return;
    }
    // One timer serves the whole queue. With a limit of 500 ms, a waiter added at 0 ms and another
    // at 300 ms are both released by 500 ms, so a later waiter cannot extend an earlier one's
    // wait.
    if (!waitLimit_.pending()) {
        waitLimit_ = loop_.schedule(
            probeLimit_,
            weakCallback(weak_from_this(), [](SystemAuth& self) { self.releaseWaiters(); }));
    }
}

void SystemAuth::releaseWaiters() {
    waitLimit_.cancel();
    // The queue is moved out before anything is called, because a callback may call whenProbed()
    // and add to waiters_, which would invalidate the iteration.
    auto waiting = std::move(waiters_);
    waiters_.clear();
    for (auto& ready : waiting)
        ready();
}

// Asks in turn for the bus, fprintd's owner, the default reader and its enrolled fingers. A
// failure at any step counts as no fingerprint available, and done runs after the result is
// stored.
void SystemAuth::refresh(std::function<void()> done) {
    // Counted before withBus(), which may run its handler straight away, so that whenProbed()
    // called right after this sees a probe in progress.
    ++probing_;
    withBus(weakCallback(weak_from_this(), [done = std::move(done)](SystemAuth& self,
                                                                    GDBusConnection* bus) {
        if (!bus) {
            self.probeDone(false, done);
            return;
        }
        findFprintd(
            bus, self.cancellable_.get(),
            weakCallback(self.weak_from_this(), [done](SystemAuth& auth, dbus::DBusReply owner) {
                if (!owner.ok()) {
                    auth.probeDone(false, done);
                    return;
                }
                const gchar* unique = nullptr;
                g_variant_get(owner.body.get(), "(&s)", &unique);
                // Copied because unique points into the reply's body, while the name is needed
                // again for a call made after that reply is gone.
                std::string fprintd = unique;
                dbus::callMethod(
                    auth.bus_.get(), {fprintd, fprintdManagerPath, fprintdManager},
                    "GetDefaultDevice", nullptr, "(o)", auth.cancellable_.get(),
                    weakCallback(auth.weak_from_this(), [done, fprintd](SystemAuth& a,
                                                                        dbus::DBusReply device) {
                        if (!device.ok()) {
                            a.probeDone(false, done);
                            return;
                        }
                        const gchar* path = nullptr;
                        g_variant_get(device.body.get(), "(&o)", &path);
                        dbus::callMethod(
                            a.bus_.get(), {fprintd, path, fprintdDevice}, "ListEnrolledFingers",
                            g_variant_new("(s)", ""), "(as)", a.cancellable_.get(),
                            weakCallback(
                                a.weak_from_this(), [done](SystemAuth& s, dbus::DBusReply fingers) {
                                    // An error reply is treated like an empty list. A list holding
                                    // just \"right-index-finger\" has one child and makes the
                                    // reader available.
                                    bool any = false;
                                    if (fingers.ok()) {
                                        g_autoptr(GVariant) list =
                                            g_variant_get_child_value(fingers.body.get(), 0);
                                        any = g_variant_n_children(list) > 0;
                                    }
                                    s.probeDone(any, done);
                                }));
                    }));
            }));
    }));
}

// Cleans up an attempt dropped before it finished, and does not call reply. Without a bus nothing
// was sent, so there is nothing to undo. After finish() the flags are false and nothing is sent
// twice.
SystemAuth::Attempt::~Attempt() {
    if (!bus)
        return;
    // The verification is stopped before the reader is released, since fprintd accepts VerifyStop
    // only from the client that holds the claim.
    if (verifying)
        dbus::callAndForget(bus.get(), {fprintdOwner, devicePath, fprintdDevice}, "VerifyStop",
                            nullptr);
    if (claimed)
        dbus::callAndForget(bus.get(), {fprintdOwner, devicePath, fprintdDevice}, "Release",
                            nullptr);
    // Withdraws the pending check, so the agent's dialog does not stay open for a request that no
    // longer exists.
    if (checking)
        dbus::callAndForget(bus.get(), polkit, "CancelCheckAuthorization",
                            g_variant_new("(s)", cancellationId.c_str()));
}

// The single end of an attempt: the first result wins and later ones are ignored. The reader is
// given back before the reply runs, so the caller can start another attempt from inside it.
void SystemAuth::Attempt::finish(bool success, std::optional<std::string> message) {
    if (finished)
        return;
    finished = true;
    verifyStatus.reset();
    if (bus && verifying)
        dbus::callAndForget(bus.get(), {fprintdOwner, devicePath, fprintdDevice}, "VerifyStop",
                            nullptr);
    if (bus && claimed)
        dbus::callAndForget(bus.get(), {fprintdOwner, devicePath, fprintdDevice}, "Release",
                            nullptr);
    // Cleared before reply, which may drop the last owner of this attempt; the destructor would
    // otherwise send the same calls again.
    verifying = claimed = checking = false;
    // A failure without a message gives reply(false, nullopt), which leaves the wording to the
    // caller.
    std::optional<AuthError> error;
    if (!success && message)
        error = AuthError{*message};
    if (reply)
        reply(success, std::move(error));
}

// Each step starts from the reply to the one before: owner, default reader, Claim, VerifyStart.
// The result comes later, in a VerifyStatus signal. The caller must keep the attempt alive, as
// only weak pointers are kept here.
void SystemAuth::verifyFingerprint(std::shared_ptr<Attempt> attempt) {
    using A = Attempt;
    withBus([weak = std::weak_ptr<A>(attempt)](GDBusConnection* bus) {
        auto a = weak.lock();
        if (!a)
            return;
        if (!bus) {
            a->finish(false, describe("org.freedesktop.DBus.Error.ServiceUnknown", ""));
            return;
        }
        // Kept on the attempt, like the owner and device path below, because finish() and the
        // destructor need all three to stop and release the reader.
        a->bus = GObjectPtr<GDBusConnection>::retain(bus);
        auto fail = [](A& self, const dbus::DBusReply& reply) {
            self.finish(false, describe(reply.errorName, reply.errorMessage));
        };
        findFprintd(
            bus, a->cancellable.get(), weakCallback(weak, [fail](A& self, dbus::DBusReply owner) {
                if (!owner.ok())
                    return fail(self, owner);
                const gchar* unique = nullptr;
                g_variant_get(owner.body.get(), "(&s)", &unique);
                self.fprintdOwner = unique;
                dbus::callMethod(
                    self.bus.get(), {self.fprintdOwner, fprintdManagerPath, fprintdManager},
                    "GetDefaultDevice", nullptr, "(o)", self.cancellable.get(),
                    weakCallback(self.weak_from_this(), [fail](A& s, dbus::DBusReply device) {
                        if (!device.ok())
                            return fail(s, device);
                        const gchar* path = nullptr;
                        g_variant_get(device.body.get(), "(&o)", &path);
                        s.devicePath = path;
                        const dbus::DBusTarget reader{s.fprintdOwner, s.devicePath, fprintdDevice};
                        dbus::callMethod(
                            s.bus.get(), reader, "Claim", g_variant_new("(s)", ""), nullptr,
                            s.cancellable.get(),
                            weakCallback(s.weak_from_this(), [fail, reader](A& c,
                                                                            dbus::DBusReply claim) {
                                if (!claim.ok())
                                    return fail(c, claim);
                                // Set only once the claim is granted, so a refused Claim, for
                                // example with AlreadyInUse, is not followed by a Release. The
                                // subscription comes before VerifyStart so that a quick result is
                                // not missed.
                                c.claimed = true;
                                // Only the reader's own owner reports the outcome.
                                c.verifyStatus = dbus::SignalSubscription(
                                    c.bus.get(), c.fprintdOwner.c_str(), fprintdDevice,
                                    "VerifyStatus", c.devicePath.c_str(), nullptr,
                                    G_DBUS_SIGNAL_FLAGS_NONE,
                                    weakCallback(c.weak_from_this(),
                                                 [](A& v, const char*, const char*, GVariant* p) {
                                                     const gchar* result = nullptr;
                                                     // The \"b\" format writes a gboolean, which is the
                                                     // size of an int; a C++ bool here would be overrun.
                                                     gboolean done = FALSE;
                                                     g_variant_get(p, "(&sb)", &result, &done);
                                                     // The flag, not the text, tells whether the scan is
                                                     // over: (\"verify-retry-scan\", false) keeps
                                                     // waiting, while (\"verify-no-match\", true) ends
                                                     // the attempt with its sentence.
                                                     if (!done)
                                                         return;  // retry-scan and similar
                                                     const std::string outcome = result;
                                                     if (outcome == "verify-match")
                                                         v.finish(true, std::nullopt);
                                                     else
                                                         v.finish(false, describe(outcome, ""));
                                                 }));
                                dbus::callMethod(c.bus.get(), reader, "VerifyStart",
                                                 g_variant_new("(s)", "any"), nullptr,
                                                 c.cancellable.get(),
                                                 weakCallback(c.weak_from_this(),
                                                              [fail](A& v, dbus::DBusReply start) {
                                                                  if (!start.ok())
                                                                      return fail(v, start);
                                                                  // The final signal may arrive before this reply.
                                                                  // Marking a finished attempt as verifying would make
                                                                  // its destructor send VerifyStop for a reader
                                                                  // already released.
                                                                  if (!v.finished)
                                                                      v.verifying = true;
                                                              }));
                            }));
                    }));
            }));
    });
}

// Has polkit decide whether this process may perform actionId_, with the user's authentication
// agent asking for the password when needed. The action id is copied, so the callback does not
// depend on the service.
void SystemAuth::checkAuthorization(std::shared_ptr<Attempt> attempt) {
    withBus([weak = std::weak_ptr<Attempt>(attempt), actionId = actionId_](GDBusConnection* bus) {
        auto a = weak.lock();
        if (!a)
            return;
        if (!bus) {
            a->finish(false, describe("org.freedesktop.DBus.Error.ServiceUnknown", ""));
            return;
        }
        a->bus = GObjectPtr<GDBusConnection>::retain(bus);
        // A fresh id for each check lets CancelCheckAuthorization name exactly this one.
        g_autofree gchar* id = g_uuid_string_random();
        a->cancellationId = id;
        // Set before the call goes out, so an attempt dropped while the dialog is open cancels it.
        a->checking = true;
        // The subject is this process, named by its own connection to the system bus.
        GVariantBuilder subject;
        // g_variant_new() below consumes both builders, so neither is cleared here. The details
        // stay an empty dictionary.
        g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&subject, "{sv}", "name",
                              g_variant_new_string(g_dbus_connection_get_unique_name(bus)));
        GVariantBuilder details;
        g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
        // Without this flag polkit would not open a dialog; it would only report that
        // authentication is needed.
        constexpr guint32 allowUserInteraction = 1;
        dbus::callMethod(
            bus, polkit, "CheckAuthorization",
            g_variant_new("((sa{sv})sa{ss}us)", "system-bus-name", &subject, actionId.c_str(),
                          &details, allowUserInteraction, a->cancellationId.c_str()),
            "((bba{ss}))", a->cancellable.get(),
            weakCallback(weak,
                         [](Attempt& self, dbus::DBusReply reply) {
                             // Polkit has answered, so there is no check left to cancel, whatever
                             // the answer was.
                             self.checking = false;
                             if (!reply.ok()) {
                                 self.finish(false, describe(reply.errorName, reply.errorMessage));
                                 return;
                             }
                             gboolean authorized = FALSE;
                             gboolean challenge = FALSE;
                             g_autoptr(GVariant) result = nullptr;
                             g_variant_get(reply.body.get(), "((bb@a{ss}))", &authorized,
                                           &challenge, &result);
                             const gchar* dismissed = nullptr;
                             // The presence of the key is what counts, not its value. It separates
                             // a dialog the user closed, which gets its own sentence, from a plain
                             // refusal, which carries no message.
                             const bool wasDismissed =
                                 g_variant_lookup(result, "polkit.dismissed", "&s", &dismissed);
                             if (authorized)
                                 self.finish(true, std::nullopt);
                             else if (wasDismissed)
                                 self.finish(false, "Authentication was cancelled.");
                             else
                                 self.finish(false, std::nullopt);
                         }),
            // The person at the agent's dialog takes as long as they need.
            G_MAXINT);
    });
}

}  // namespace tavrin::linux
