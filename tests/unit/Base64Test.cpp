/*
 * Checks Base64 encoding and decoding against known pairs, by a round trip over a long buffer, and
 * with malformed text that must decode to nullopt.
 */
#include <gtest/gtest.h>

#include "src/base/Base64.h"

namespace tavrin {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectorsAndEveryByte) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    for (const auto& [bytes, text] : {
             Case{"", ""},
             Case{"f", "Zg=="},
             Case{"fo", "Zm8="},
             Case{"foo", "Zm9v"},
             Case{"foob", "Zm9vYg=="},
             Case{"fooba", "Zm9vYmE="},
             Case{"foobar", "Zm9vYmFy"},
             Case{std::string("\0\xff\xfe", 3), "AP/+"},
             Case{"\xfb\xff", "+/8="},
         }) {
        EXPECT_EQ(encodeBase64(bytes), text);
        EXPECT_EQ(decodeBase64(text), bytes) << text;
    }
    std::string every;
    // Since 7 is odd, i * 7 cut to a byte takes all 256 values in each run of 256. Three runs put
    // every value at each position of a three-byte group, and the one extra byte forces padding.
    for (int i = 0; i < 256 * 3 + 1; ++i)
        every += static_cast<char>(i * 7);
    EXPECT_EQ(decodeBase64(encodeBase64(every)), every);
}

TEST(Base64, RefusesTextThatIsNotBase64) {
    // The explicit length 4 keeps the null byte inside the string.
    for (const std::string& text : std::initializer_list<std::string>{
             "Zg", "Zg=", "Zm9vY", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n", "Zm 9", "Zm9-",
             "Zm9_", std::string("Zm\0v", 4), "Zm9\xc3"}) {
        EXPECT_EQ(decodeBase64(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tavrin
