/*
 * Shows push messages as desktop notifications and hands taps back to the delegate. deliver() asks
 * the delegate how to present a message, then sends a GNotification whose default action carries
 * the message's address as JSON text; a tap activates that action, and open() parses the text and
 * calls the delegate. Permission is a word saved in the user defaults: requestAuthorization()
 * writes it, and deliver() drops messages unless it says authorized.
 */
#include "ports/linux/GioNotificationCenter.h"

#include "src/base/WeakCallback.h"
#include "src/protocol/PushMessage.h"

namespace tavrin::linux {
namespace {

using WeakCenter = std::weak_ptr<GioNotificationCenter>;

void activated(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto center = static_cast<WeakCenter*>(data)->lock();
    if (center && parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
        center->open(g_variant_get_string(parameter, nullptr));
}

// Frees the weak pointer that install() allocates for the handler, when the closure goes. If the
// action outlives the center, lock() gives null and a tap does nothing.
void freeWeak(gpointer data, GClosure*) {
    delete static_cast<WeakCenter*>(data);
}

}  // namespace

std::shared_ptr<GioNotificationCenter> GioNotificationCenter::create(MainLoop& loop,
                                                                     GApplication* application,
                                                                     UserDefaults& defaults,
                                                                     ConsentPrompt prompt) {
    auto center =
        std::make_shared<GioNotificationCenter>(loop, application, defaults, std::move(prompt));
    // Separate from the constructor because weak_from_this() is still empty there.
    center->install();
    return center;
}

GioNotificationCenter::GioNotificationCenter(MainLoop& loop, GApplication* application,
                                             UserDefaults& defaults, ConsentPrompt prompt)
    : loop_(loop), application_(application), defaults_(defaults), prompt_(std::move(prompt)) {}

GioNotificationCenter::~GioNotificationCenter() {
    if (action_) {
        g_action_map_remove_action(G_ACTION_MAP(application_), openAction);
    }
}

void GioNotificationCenter::install() {
    action_ =
        GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(openAction, G_VARIANT_TYPE_STRING));
    g_signal_connect_data(action_.get(), "activate", G_CALLBACK(activated),
                          new WeakCenter(weak_from_this()), freeWeak, GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action_.get()));
}

NotificationAuthorizationStatus GioNotificationCenter::status() const {
    auto saved = defaults_.string(authorizationKey);
    if (saved == "authorized")
        return NotificationAuthorizationStatus::authorized;
    if (saved == "denied")
        return NotificationAuthorizationStatus::denied;
    // A missing or unknown saved value counts as not yet asked.
    return NotificationAuthorizationStatus::notDetermined;
}

void GioNotificationCenter::getNotificationSettings(
    std::function<void(NotificationSettings)> completion) {
    NotificationSettings settings;
    settings.authorizationStatus = status();
    loop_.post([completion = std::move(completion), settings] { completion(settings); });
}

void GioNotificationCenter::requestAuthorization(
    unsigned, std::function<void(bool, std::optional<std::string>)> completion) {
    const auto current = status();
    if (current != NotificationAuthorizationStatus::notDetermined) {
        loop_.post([completion = std::move(completion), current] {
            completion(current == NotificationAuthorizationStatus::authorized, std::nullopt);
        });
        return;
    }
    // The answer is saved before completion runs, so a status read from there is already current.
    // If the center has gone, completion is still called but nothing is saved.
    auto remember = [weak = weak_from_this(), completion = std::move(completion)](bool allowed) {
        if (auto self = weak.lock())
            self->defaults_.setString(authorizationKey, allowed ? "authorized" : "denied");
        completion(allowed, std::nullopt);
    };
    if (prompt_) {
        prompt_(std::move(remember));
        return;
    }
    // Without a prompt the request counts as granted; posting keeps completion from running inside
    // this call.
    loop_.post([remember = std::move(remember)]() mutable { remember(true); });
}

void GioNotificationCenter::deliver(const std::string& message, const std::string& id) {
    if (status() != NotificationAuthorizationStatus::authorized)
        return;
    auto delegate = delegate_.lock();
    if (!delegate)
        return;
    Notification notification;
    // Parsed without exceptions: a message that is not a JSON object leaves userInfo at its
    // default, and delivery goes on.
    if (auto payload = nlohmann::json::parse(message, nullptr, false); payload.is_object())
        notification.userInfo = std::move(payload);
    auto decoded = protocol::PushMessage::decode(message);
    // Only the address travels with the action: that is all a tap needs.
    nlohmann::json target = nlohmann::json::object();
    if (decoded.url)
        target["url"] = *decoded.url;
    // A message may have started the app: it stays until the message is shown or dropped.
    g_application_hold(application_);
    // The pointer's deleter is the release. The presentation callback holds a copy, so the hold
    // lasts until that callback is destroyed, whether it ran or not.
    std::shared_ptr<void> hold(application_,
                               [](void* held) { g_application_release(G_APPLICATION(held)); });
    delegate->willPresent(
        notification,
        weakCallback(
            weak_from_this(), [title = std::move(decoded.title), body = std::move(decoded.body), id,
                               target, hold](GioNotificationCenter& self, unsigned options) {
                if (!(options & (presentBanner | presentList)))
                    return;
                // A message without a title takes the application's name, or an empty title when
                // none is set.
                g_autoptr(GNotification) shown = g_notification_new(
                    title.empty() ? g_get_application_name() ? g_get_application_name() : ""
                                  : title.c_str());
                if (!body.empty())
                    g_notification_set_body(shown, body.c_str());
                std::string dumped;
                try {
                    dumped = target.dump();
                } catch (const nlohmann::json::type_error&) {
                    dumped = "{}";  // an address that is not UTF-8 opens nothing
                }
                // "app." names the application's action map, where install() put the action; the
                // text arrives as the string parameter of activated().
                g_notification_set_default_action_and_target(
                    shown, (std::string("app.") + openAction).c_str(), "s", dumped.c_str());
                // A notification with the same id replaces the earlier one; an empty id becomes
                // null, so messages without one stay separate.
                g_application_send_notification(self.application_,
                                                id.empty() ? nullptr : id.c_str(), shown);
            }));
}

void GioNotificationCenter::open(const std::string& target) {
    // Text that does not parse to a JSON object is ignored instead of reaching the delegate.
    auto userInfo = nlohmann::json::parse(target, nullptr, false);
    if (!userInfo.is_object())
        return;
    if (auto delegate = delegate_.lock())
        delegate->didReceiveResponse(Notification{userInfo}, [] {});
}

}  // namespace tavrin::linux
