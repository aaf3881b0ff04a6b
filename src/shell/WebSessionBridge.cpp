/*
 * Takes the messages that the page's script posts to the app and sends answers back as script. A
 * message first passes receive, which drops it unless it comes from the main frame of the site's
 * own origin, is JSON text within the size limit, carries version 1 and has a type accepted in the
 * session's present state. dispatch then acts on the type: it updates session state or calls the
 * location, push or sharing code. Positions come back later through replyToLocation, which looks
 * at the page's address at that moment.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "src/base/Text.h"
#include "src/services/PushNotificationService.h"
#include "src/shell/NativePresentation.h"
#include "src/shell/WebSession.h"

namespace tavrin {
namespace {

using Json = nlohmann::json;

// A payload member that is an integer: a whole number (not a boolean) within 64 bits.
std::optional<std::int64_t> integerMember(const Json& payload, const char* key) {
    // Script has a single number type, so a whole value may arrive as a float: 12 and 12.0 both
    // give 12, while 12.5, true and "12" give nothing.
    auto found = payload.find(key);
    if (found == payload.end())
        return std::nullopt;
    if (found->is_number_integer()) {
        // The parser keeps non-negative integers as unsigned, so a value above the signed maximum
        // must be refused here; the conversion below would turn it negative.
        if (found->is_number_unsigned() &&
            found->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return found->get<std::int64_t>();
    }
    if (found->is_number_float()) {
        double value = found->get<double>();
        // The bounds sit just inside the signed 64-bit range of about 9.22e18, because casting a
        // double outside that range is undefined behaviour.
        if (std::trunc(value) == value && value >= -9.2e18 && value <= 9.2e18) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> stringMember(const Json& payload, const char* key) {
    auto found = payload.find(key);
    if (found == payload.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// A missing member or one of another type counts as false, so the number 1 or the text "true" does
// not switch anything on.
bool booleanMember(const Json& payload, const char* key) {
    auto found = payload.find(key);
    return found != payload.end() && found->is_boolean() && found->get<bool>();
}

// Types still accepted while the session is not interactive; receive drops the others, so a new
// type that must work then has to be added here.
constexpr std::array<std::string_view, 3> typesWhileInactive{"ready", "routeChanged",
                                                             "scrollPosition"};

// Left open on purpose: the caller appends the request id, a comma, the payload and the closing
// bracket. For id 7 the call ends in (7,{...}). The leading test makes it do nothing on a page
// without the function.
const std::string locationReplyPrefix =
    "if(window.__tavrinLocationReply)window.__tavrinLocationReply(";

}  // namespace

// Compares scheme, host and port with the configured base address, letter case aside in scheme and
// host. Without a base, or a base without a host, no origin matches.
bool WebSession::trusted(const SecurityOrigin& origin) const {
    const auto& base = policy_.base();
    if (!base)
        return false;
    if (asciiLowercased(origin.protocol) != "https")
        return false;
    if (!base->host() || asciiLowercased(origin.host) != asciiLowercased(*base->host()))
        return false;
    // An origin reports port 0 when its address names none, which for https means 443. With a base
    // that names no port, 0 and 443 match and 8443 does not.
    int port = origin.port == 0 ? 443 : origin.port;
    return port == base->port().value_or(443);
}

void WebSession::receive(const ScriptMessage& message) {
    if (disposed_ || !message.frame.isMainFrame)
        return;
    if (!trusted(message.frame.securityOrigin))
        return;
    if (!message.body.is_string())
        return;
    const auto& text = message.body.get_ref<const std::string&>();
    // Checked before parsing, so an oversized message costs no parsing work.
    if (text.size() > messageLimit)
        return;
    // With exceptions off, malformed text yields a discarded value, which the next check drops.
    auto parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return;
    auto version = parsed.find("version");
    if (version == parsed.end() || !version->is_number() || *version != 1)
        return;
    auto payloadMember = parsed.find("payload");
    // A missing payload, or one that is not an object, becomes an empty object, so the handlers
    // find absent members and use their own fallbacks.
    const Json payload = payloadMember != parsed.end() && payloadMember->is_object()
                             ? *payloadMember
                             : Json::object();
    auto type = stringMember(parsed, "type");
    if (!interactive_ && (!type || std::find(typesWhileInactive.begin(), typesWhileInactive.end(),
                                             *type) == typesWhileInactive.end())) {
        return;
    }
    if (!type)
        return;
    dispatch(*type, payload);
}

void WebSession::dispatch(const std::string& type, const Json& payload) {
    auto& push = environment_.push;
    if (type == "location") {
        auto id = integerMember(payload, "id");
        if (!id)
            return;
        // The page gets an error under its own id instead of silence, so the request that is
        // waiting there can end.
        if (!config_.features.enableLocation) {
            evaluate(locationReplyPrefix + std::to_string(*id) +
                     ",{error:{code:1,message:'Location is disabled for this app.'}})");
            return;
        }
        location_->request(*id, booleanMember(payload, "watch"));
    } else if (type == "clearLocation") {
        if (auto id = integerMember(payload, "id"))
            location_->clear(*id);
    } else if (type == "ready") {
        // Until the new page commits, "ready" can only come from the page that is leaving.
        if (provisional_)
            return;
        documentReady_ = true;
        finishReady();
    } else if (type == "routeChanged") {
        auto address = stringMember(payload, "url");
        if (!address)
            return;
        // An outside address is ignored and the previous one stays. The text is kept as the page
        // sent it, not as the parser would write it.
        if (auto url = Url::parse(*address); url && policy_.isInternal(*url))
            currentURL = *address;
    } else if (type == "navigate") {
        auto path = stringMember(payload, "path");
        // The policy only checks the path here; the callback receives it as sent.
        if (path && policy_.resolve(*path) && onNativeNavigate)
            onNativeNavigate(*path);
    } else if (type == "scrollState") {
        innerAtTop_ = booleanMember(payload, "atTop");
    } else if (type == "scrollPosition") {
        // A missing or negative coordinate is stored as 0: x -5 and y 120 become 0 and 120.
        scrollPosition_ = {
            {"x", std::max<std::int64_t>(integerMember(payload, "x").value_or(0), 0)},
            {"y", std::max<std::int64_t>(integerMember(payload, "y").value_or(0), 0)}};
    } else if (type == "share") {
        std::vector<ShareItem> items;
        auto text = stringMember(payload, "text").value_or("");
        if (!text.empty())
            items.emplace_back(prefixGraphemes(text, shareTextLimit));
        // Text and address are judged separately, so a refused address still leaves the text to
        // share.
        if (auto address = stringMember(payload, "url")) {
            if (auto url = Url::parse(*address); url && NavigationPolicy::validHTTPS(*url)) {
                items.emplace_back(*url);
            }
        }
        if (!items.empty())
            NativePresentation::share(environment_.presenter, std::move(items));
    } else if (type == "requestNotifications") {
        if (config_.features.enablePushNotifications)
            push.requestPermission();
    } else if (type == "identity") {
        push.updateIdentity(payload);
        // The flag reports what the push service holds after the update, not what the page sent.
        evaluate(std::string("window.__tavrinHasIdentity=") +
                 (push.hasIdentity() ? "true" : "false"));
    } else if (type == "logout") {
        push.clearIdentity();
        evaluate("window.__tavrinHasIdentity=false");
    } else if (type == "tags") {
        std::vector<std::string> tags;
        auto list = payload.find("tags");
        // One entry that is not a string discards the whole list: ["a", 3] is passed on as an
        // empty list, not as ["a"].
        if (list != payload.end() && list->is_array() &&
            std::all_of(list->begin(), list->end(),
                        [](const Json& tag) { return tag.is_string(); })) {
            for (const auto& tag : *list)
                tags.push_back(tag.get<std::string>());
        }
        push.updateTags(tags);
    } else if (type == "fcmToken") {
        if (config_.features.enablePushNotifications && push.token()) {
            // Through the page bridge's own reply function when it is there: a site's global
            // function declaration replaces anything the bridge put under onSaaS_FCMToken, and
            // the bridge's waiting promises would never hear of the token.
            const auto token = json(*push.token());
            evaluate("if(window.__tavrinTokenReply)window.__tavrinTokenReply(" + token +
                     ");else if(window.onSaaS_FCMToken)window.onSaaS_FCMToken(" + token + ")");
        }
    }
    // "session" is accepted and does nothing; unknown types are dropped.
}

// The page may have changed since it asked, so the address is checked when the answer is ready,
// not when the request came in.
void WebSession::replyToLocation(std::int64_t id, const Json& payload) {
    // A position is never delivered to a page outside the site.
    auto url = webView_ ? webView_->url() : std::nullopt;
    if (!url || !policy_.isInternal(*url))
        return;
    auto text = scriptJson(payload);
    if (!text)
        return;
    evaluate(locationReplyPrefix + std::to_string(id) + "," + *text + ")");
}

}  // namespace tavrin
