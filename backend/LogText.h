#pragma once

#include <string>
#include <string_view>

namespace tavrin::backend {

// Text from the network made safe for one log line: every byte of a control character (C0, DEL,
// C1), a space, a bidirectional formatting character, or a sequence that is not UTF-8 is shown as
// %XX, so that nothing a client sends can break a line, fake one or reorder what a reader sees.
std::string logSafe(std::string_view text);

// The current time as an ISO 8601 UTC timestamp, to the second.
std::string logTimestamp();

}  // namespace tavrin::backend
