#pragma once

#include <cstddef>

// The contract between the app and its backend, shared by both sides: where each call goes, how
// the app is recognised, the names of the fields sent, and the limits both sides keep.
namespace tavrin::protocol {

// Every backend path starts with this; the app puts it after its base address.
inline constexpr const char* apiPrefix = "/v1/";

struct Endpoint {
    const char* method;
    const char* path;
};

// The app's configuration document.
inline constexpr Endpoint configEndpoint{"GET", "/v1/config"};
// Creates or replaces the device's registration: {"device_token", "platform", "user_*"...}.
inline constexpr Endpoint registerEndpoint{"POST", "/v1/push/register"};
// Forgets the device's identity: {"device_token": ..., "clear": true}.
inline constexpr Endpoint identityEndpoint{"PUT", "/v1/push/identity"};

// The header that carries the app's token on every call.
inline constexpr const char* tokenHeader = "X-App-Token";
// The token an app is built with when it has none: it then makes no backend call.
inline constexpr const char* missingToken = "missing_appid";

// The JSON fields of the registration and identity bodies.
namespace field {
inline constexpr const char* deviceToken = "device_token";
inline constexpr const char* platform = "platform";
inline constexpr const char* userId = "user_id";
inline constexpr const char* userEmail = "user_email";
inline constexpr const char* userName = "user_name";
inline constexpr const char* userTags = "user_tags";
inline constexpr const char* clear = "clear";
}  // namespace field

// The app's limits on the identity it sends, in user-perceived characters; the backend refuses
// more.
inline constexpr std::size_t identityLimit = 255;
inline constexpr std::size_t maximumTags = 50;
inline constexpr std::size_t tagLimit = 100;

// The registration's "platform" for a device reached through a UnifiedPush endpoint (its device
// token is the endpoint's address); the backend delivers pushes to these devices only.
inline constexpr const char* unifiedPushPlatform = "linux";

}  // namespace tavrin::protocol
