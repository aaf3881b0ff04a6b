// Feeds arbitrary bytes to the configuration decoder. Decoding never throws; whatever decodes
// encodes, and the encoded document decodes back into an equal record and encodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/config/AppConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    auto config = tavrin::AppConfig::decode(text, &reason);
    if (!config) {
        if (reason.empty())
            std::abort();  // every failure names its reason
        return 0;
    }
    // A decoded document held only valid UTF-8, so it always has a JSON form.
    auto encoded = config->encode();
    if (!encoded)
        std::abort();
    auto again = tavrin::AppConfig::decode(*encoded);
    if (!again || !(*again == *config))
        std::abort();
    if (again->encode() != encoded)
        std::abort();
    return 0;
}
