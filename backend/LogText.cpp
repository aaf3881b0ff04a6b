/*
 * Makes outside text fit for one log line and stamps lines in UTC. logSafe() walks the text one
 * UTF-8 sequence at a time with decode(), passes readable characters on, and writes broken bytes
 * and characters that could split or reorder the line as %XX.
 */
#include "backend/LogText.h"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace tavrin::backend {
namespace {

// The length of the well-formed UTF-8 sequence at the start of text and its code point, or 0.
std::size_t decode(std::string_view text, char32_t& point) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t index = 1; index < length; ++index) {
        if ((byte(index) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(index) & 0x3Fu);
    }
    // The minimum rejects overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 a three-byte
    // sequence must reach. Surrogates are not valid in UTF-8 either.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Space counts too, so that a logged value stays one word: "a b" becomes "a%20b". The higher
// ranges are control characters, direction marks and line separators.
bool shownEscaped(char32_t point) {
    return point <= 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x061C ||
           point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069) || point == 0x2028 || point == 0x2029;
}

void escape(std::string& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char character : bytes) {
        const auto c = static_cast<unsigned char>(character);
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
}

}  // namespace

std::string logSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t point = 0;
        std::size_t length = decode(text, point);
        if (length == 0) {
            // Only one byte is given up, so decoding can pick up again at the next: FF followed by
            // "a" becomes "%FFa".
            escape(out, text.substr(0, 1));
            length = 1;
        } else if (shownEscaped(point)) {
            escape(out, text.substr(0, length));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string logTimestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    // The reentrant form fills a local tm, as several threads may log at once.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace tavrin::backend
