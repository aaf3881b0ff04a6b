/*
 * Keeps the backend informed of this device's registration token and user identity while push is
 * enabled. Enabling configures the push client and, once notifications are permitted, registers
 * with the platform; the device token then reaches the client through didRegister, and the
 * registration token it yields is stored and sent by sync along with the identity. Requests wait
 * in a queue that runs one at a time under a time limit. Completions from the notification centre
 * and the push client post to the loop before touching any state. A shared_ptr must own the
 * service, as its callbacks reach it through weak_from_this.
 */
#include "src/services/PushNotificationService.h"

#include "src/base/Text.h"
#include "src/base/WeakCallback.h"
#include "src/protocol/BackendAccess.h"
#include "src/protocol/PushMessage.h"

namespace tavrin {
namespace {

namespace field = protocol::field;

std::string cut(const std::string& text, std::size_t limit) {
    return prefixGraphemes(text, limit);
}

}  // namespace

std::shared_ptr<PushNotificationService> PushNotificationService::create(
    Platform platform, std::chrono::milliseconds limit) {
    return std::make_shared<PushNotificationService>(std::move(platform), limit);
}

PushNotificationService::PushNotificationService(Platform platform, std::chrono::milliseconds limit)
    : platform_(std::move(platform)), limit_(limit) {}

// Only the user id counts: a device with a name, an email or tags but an empty id is still treated
// as having no identity.
bool PushNotificationService::hasIdentity() const {
    auto found = identity_.find(field::userId);
    return found != identity_.end() && found->is_string() && !found->get<std::string>().empty();
}

bool PushNotificationService::hasConfigurationFile() const {
    const auto file = platform_.pushClient.configurationFile();
    return !file || platform_.bundle.resource(file->first, file->second).has_value();
}

void PushNotificationService::setEnabled(bool on) {
    enabled_ = on;
    auto& client = platform_.pushClient;
    // An already configured client is not configured again. While its file is missing it stays
    // unconfigured and didRegister drops device tokens; the next setEnabled(true) tries again.
    if (on && !client.isConfigured() && hasConfigurationFile()) {
        client.configure();
        client.setDelegate(weak_from_this());
    }
    if (client.isConfigured())
        client.setAutoInitEnabled(on);
    // token_ and identity_ survive switching off, so updates made meanwhile are still there for
    // the first sync after push returns.
    if (!on) {
        waiting_.clear();  // a request already running finishes
        platform_.remoteNotifications.unregisterForRemoteNotifications();
        return;
    }
    // The completion may run on another thread, so it captures the loop directly and leaves the
    // service alone until the posted task runs. The loop has to outlive a pending completion.
    platform_.notificationCenter.getNotificationSettings(
        [weak = weak_from_this(), &loop = platform_.loop](NotificationSettings settings) {
            auto status = settings.authorizationStatus;
            // With notDetermined nothing is registered yet; requestPermission does that once the
            // user agrees.
            if (status != NotificationAuthorizationStatus::authorized &&
                status != NotificationAuthorizationStatus::provisional) {
                return;
            }
            loop.post(weakCallback(
                weak, [](PushNotificationService& self) { self.registerIfEnabled(); }));
        });
}

void PushNotificationService::registerIfEnabled() {
    // Checked again because this runs as a posted task: push may have been switched off since the
    // system was asked.
    if (enabled_)
        platform_.remoteNotifications.registerForRemoteNotifications();
}

void PushNotificationService::requestPermission() {
    if (!enabled_)
        return;
    platform_.notificationCenter.requestAuthorization(
        notificationAlert | notificationSound | notificationBadge,
        [weak = weak_from_this(), &loop = platform_.loop](bool granted,
                                                          std::optional<std::string>) {
            if (!granted)
                return;
            loop.post(weakCallback(
                weak, [](PushNotificationService& self) { self.registerIfEnabled(); }));
        });
}

void PushNotificationService::didRegister(std::string deviceToken) {
    auto& client = platform_.pushClient;
    if (!enabled_ || !client.isConfigured())
        return;
    client.setDeviceToken(std::move(deviceToken));
    client.fetchToken([weak = weak_from_this(), &loop = platform_.loop](
                          std::optional<std::string> token, std::optional<std::string>) {
        loop.post(weakCallback(weak, [token = std::move(token)](PushNotificationService& self) {
            // A fetch without a token sends nothing and leaves the earlier token_ in place.
            if (!self.enabled_ || !token)
                return;
            self.token_ = token;
            self.sync();
        }));
    });
}

void PushNotificationService::didReceiveRegistrationToken(std::optional<std::string> token) {
    platform_.loop.post(
        weakCallback(weak_from_this(), [token = std::move(token)](PushNotificationService& self) {
            // A refresh is sent even when it equals the token already known.
            if (!self.enabled_ || !token)
                return;
            self.token_ = token;
            self.sync();
        }));
}

// Replaces id, email and name together: a map holding only a name empties the earlier id and
// email. Tags are left as they were.
void PushNotificationService::updateIdentity(const nlohmann::json& map) {
    std::string id;
    std::string email;
    std::string name;
    if (map.is_object()) {
        if (auto found = map.find("id"); found != map.end() && !found->is_null()) {
            // A numeric id is kept as its JSON text, so 42 becomes "42"; a null or missing id
            // stays empty, which sync treats as no identity.
            id = found->is_string() ? found->get<std::string>() : found->dump();
        }
        if (auto found = map.find("email"); found != map.end() && found->is_string())
            email = *found;
        if (auto found = map.find("name"); found != map.end() && found->is_string())
            name = *found;
    }
    identity_[field::userId] = cut(id, protocol::identityLimit);
    identity_[field::userEmail] = cut(email, protocol::identityLimit);
    identity_[field::userName] = cut(name, protocol::identityLimit);
    sync();
}

void PushNotificationService::updateTags(const std::vector<std::string>& tags) {
    auto kept = nlohmann::json::array();
    // Of 60 tags the first 50 are kept, in order and with duplicates. An empty list is stored as
    // an empty array, so the registration carries it explicitly.
    for (std::size_t index = 0; index < tags.size() && index < protocol::maximumTags; ++index) {
        kept.push_back(cut(tags[index], protocol::tagLimit));
    }
    identity_[field::userTags] = std::move(kept);
    sync();
}

void PushNotificationService::clearIdentity() {
    identity_ = nlohmann::json::object();
    // Without a token there is no device to name, so nothing is sent; the emptied identity_ makes
    // the sync that follows the first token send the clear instead.
    if (token_)
        post(protocol::identityEndpoint, {{field::deviceToken, *token_}, {field::clear, true}});
}

void PushNotificationService::sync() {
    if (!token_)
        return;
    // Works on a copy so that the token and platform do not end up in identity_. With an empty
    // user id two requests are queued, and the queue's order puts the registration before the
    // clear.
    auto body = identity_;
    body[field::deviceToken] = *token_;
    body[field::platform] = platform_.platformName;
    post(protocol::registerEndpoint, body);
    // A device without identity has its identity cleared on the backend at every sync.
    if (!hasIdentity())
        post(protocol::identityEndpoint, {{field::deviceToken, *token_}, {field::clear, true}});
}

void PushNotificationService::post(const protocol::Endpoint& endpoint, const nlohmann::json& body) {
    // A request stopped by one of these checks is dropped, not queued; identity_ still holds the
    // data for a later sync.
    if (!enabled_)
        return;
    auto appToken = protocol::appToken(platform_.bundle);
    if (!protocol::tokenConfigured(appToken))
        return;
    auto url = protocol::endpointUrl(platform_.bundle, endpoint.path);
    if (!url)
        return;

    HttpRequest request;
    request.method = endpoint.method;
    request.url = *url;
    request.headers = {{protocol::tokenHeader, appToken}, {"Content-Type", "application/json"}};
    try {
        request.body = body.dump();
    } catch (const nlohmann::json::type_error&) {
        request.body.clear();  // text that is not UTF-8 has no JSON form: sent without a body
    }
    request.timeout = requestTimeout;
    request.maxResponseBytes = protocol::maxResponseBytes;
    waiting_.push_back(std::move(request));
    if (!running_)
        startNextRequest();
}

void PushNotificationService::startNextRequest() {
    if (running_ || waiting_.empty())
        return;
    auto request = std::move(waiting_.front());
    waiting_.pop_front();
    // Lets the completion and the time limit tell whether their request is still current. From a
    // counter of 4 this request runs as 5, its end raises the counter to 6 and the next runs as 7,
    // so a late callback carrying 5 matches nothing.
    auto sequence = ++runningSequence_;
    // The response is not read and a failure is not retried: the next sync sends everything.
    running_ = platform_.session->start(
        std::move(request),
        weakCallback(weak_from_this(), [sequence](PushNotificationService& self, HttpResult) {
            self.requestEnded(sequence);
        }));
    runningLimit_ = platform_.loop.schedule(
        limit_, weakCallback(weak_from_this(), [sequence](PushNotificationService& self) {
            if (sequence != self.runningSequence_ || !self.running_)
                return;
            // The local keeps the handle alive during cancel(). Should cancel() run the completion
            // at once, that call ends the request, and the requestEnded below finds a newer
            // sequence and does nothing.
            auto hanging = std::move(self.running_);
            hanging->cancel();
            self.requestEnded(sequence);
        }));
}

void PushNotificationService::requestEnded(std::uint64_t sequence) {
    // A cancelled request's completion arrives after the queue has moved on: ignore it.
    if (sequence != runningSequence_)
        return;
    // running_ has to be empty before startNextRequest, which returns while a request is running.
    // Cancelling the limit and raising the counter keep the ended request's timer from touching
    // its successor.
    running_.reset();
    runningLimit_.cancel();
    ++runningSequence_;
    startNextRequest();
}

void PushNotificationService::willPresent(const Notification&,
                                          std::function<void(unsigned)> completion) {
    // Locks the weak pointer by hand because the system needs an answer even when the service is
    // gone; it then gets 0, as when push is off, and nothing is presented.
    platform_.loop.post([weak = weak_from_this(), completion = std::move(completion)] {
        auto self = weak.lock();
        completion(self && self->enabled_ ? presentBanner | presentSound | presentBadge : 0u);
    });
}

void PushNotificationService::didReceiveResponse(const Notification& notification,
                                                 std::function<void()> completion) {
    if (auto link = protocol::PushMessage::link(notification.userInfo)) {
        // The link is only stored for later pickup. The completion below does not wait for this
        // task, so it may run before pendingDeepLinkUrl is set.
        platform_.loop.post(weakCallback(weak_from_this(), [link](PushNotificationService& self) {
            if (self.enabled_)
                self.pendingDeepLinkUrl = link;
        }));
    }
    completion();
}

}  // namespace tavrin
