#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/Url.h"
#include "src/platform/Bundle.h"
#include "src/protocol/BackendApi.h"

// How the app reaches its backend: the base address and token it is built with (the bundle's
// API_BASE_URL and APP_TOKEN) and the addresses of the endpoints under that base.
namespace tavrin::protocol {

// The most any backend answer may hold: a configuration is a few kilobytes, and an answer that
// never ends must not fill the device's memory.
inline constexpr std::size_t maxResponseBytes = 1024 * 1024;

// API_BASE_URL when it is a valid https address.
std::optional<Url> baseURL(const Bundle& bundle);
// APP_TOKEN, untrimmed, or missingToken.
std::string appToken(const Bundle& bundle);
// False for missingToken and the empty token: no backend call is made then.
bool tokenConfigured(std::string_view token);
// The base address without slashes at its ends, then path (an endpoint's path) unchanged.
std::optional<Url> endpointUrl(const Bundle& bundle, std::string_view path);

}  // namespace tavrin::protocol
