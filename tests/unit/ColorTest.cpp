#include <gtest/gtest.h>

#include "src/config/Color.h"
#include "tests/support/CaseNames.h"

namespace tavrin {
namespace {

struct Case {
    const char* text;
    Color expected;
    friend void PrintTo(const Case& c, std::ostream* out) {
        *out << testing::PrintToString(std::string(c.text));
    }
};

class ColorHex : public testing::TestWithParam<Case> {};

TEST_P(ColorHex, Parses) {
    EXPECT_EQ(Color::hex(GetParam().text), GetParam().expected) << GetParam().text;
}

constexpr Color fallback{0x0F, 0x9B, 0x9B, 255};

INSTANTIATE_TEST_SUITE_P(
    Cases, ColorHex,
    testing::Values(
        Case{"#FF0000", {255, 0, 0, 255}}, Case{"#0F9B9B", {15, 155, 155, 255}},
        Case{"0F9B9B", {15, 155, 155, 255}}, Case{"  #0f9b9b; ", {15, 155, 155, 255}},
        Case{"#FFF", {255, 255, 255, 255}}, Case{"#1a2", {0x11, 0xAA, 0x22, 255}},
        Case{"#80FF0000", {255, 0, 0, 128}},   // opacity comes first
        Case{"0xFFFFFF", {255, 255, 255, 0}},  // eight characters: a transparent white
        Case{"red", {0, 0, 0, 255}},           // three characters, no hexadecimal digit
        Case{"#GGGGGG", {0, 0, 0, 255}},
        Case{"#12G456", {0, 0, 0x12, 255}},  // digits after the first non-digit are ignored
        Case{"#12345", fallback}, Case{"", fallback}, Case{"#", fallback},
        Case{"#FFFFFFFFF", fallback}, Case{"##FF0000##", {255, 0, 0, 255}},
        Case{"\xC2\xA0#00FF00\xE3\x80\x80",
             {0, 255, 0, 255}},                    // non-breaking and ideographic spaces
        Case{"#12 456", {0, 0, 0x12, 255}},        // inner characters stay and count
        Case{"ab\xC3\xA9", {0, 0xAA, 0xBB, 255}},  // é is a letter: three characters
        Case{"#e\xCC\x81"
             "ab",
             {0, 0, 0xEE, 255}},                 // e + combining accent is one character
        Case{"\xff#FF0000", {255, 0, 0, 255}}),  // a stray byte is trimmed like a symbol
    test::CaseName());

TEST(Color, ComponentsAreFractionsOf255) {
    auto color = Color::hex("#80FF0000");
    EXPECT_DOUBLE_EQ(color.redComponent(), 1.0);
    EXPECT_DOUBLE_EQ(color.greenComponent(), 0.0);
    EXPECT_DOUBLE_EQ(color.alphaComponent(), 128.0 / 255.0);
}

}  // namespace
}  // namespace tavrin
