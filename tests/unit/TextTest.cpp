/*
 * Checks the text helpers on raw UTF-8 bytes: counting and cutting by grapheme cluster,
 * validation, lowercasing and one-line output. Several cases feed broken UTF-8, because apart from
 * the validator these functions are expected to accept it and carry on.
 */
#include <gtest/gtest.h>

#include "src/base/Text.h"

namespace tavrin {
namespace {

TEST(Text, CountsGraphemeClustersNotBytesOrCodePoints) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    // A cut-off sequence counts byte by byte, so "\xe2\x82" gives 2. Literals are split after an
    // escape such as \xff where the next letter is a hex digit, which the compiler would otherwise
    // read as part of the escape.
    for (const auto& [text, count] : {
             Case{"", 0},
             Case{"abc", 3},
             Case{"caf\xC3\xA9", 4},                       // precomposed é
             Case{"cafe\xCC\x81", 4},                      // e + combining acute
             Case{"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},  // thumbs up + skin tone
             Case{"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
                  1},  // family
             Case{"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
                  2},  // two flags
             Case{"\r\n", 1},
             Case{"a\xff"
                  "b",
                  3},  // a stray byte counts on its own
             Case{"\xe2\x82", 2},
         }) {
        EXPECT_EQ(graphemeCount(text), count) << text;
    }
}

TEST(Text, PrefixNeverSplitsACluster) {
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // The limit counts clusters: "a" is the first and the whole joined family the second, although
    // it consists of three code points.
    EXPECT_EQ(prefixGraphemes("a" + family + "b", 2), "a" + family);
    EXPECT_EQ(prefixGraphemes("cafe\xCC\x81!", 4), "cafe\xCC\x81");
    EXPECT_EQ(prefixGraphemes("abc", 0), "");
    EXPECT_EQ(prefixGraphemes("abc", 3), "abc");
    EXPECT_EQ(prefixGraphemes("abc", 10), "abc");
    // Each stray byte is a cluster of its own, so the limit of 2 falls between them.
    EXPECT_EQ(prefixGraphemes("a\xff\xfe", 2), "a\xff");
}

TEST(Text, PrefixCanAlsoBeBoundedInBytes) {
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 11 bytes
    // The third argument limits bytes, and whichever limit is reached first decides. Two families
    // take exactly 22 bytes; with 21 the second no longer fits and is dropped whole; with 10 not
    // even one fits.
    EXPECT_EQ(prefixGraphemes(family + family + family, 10, 22), family + family);
    EXPECT_EQ(prefixGraphemes(family + family + family, 10, 21), family);
    EXPECT_EQ(prefixGraphemes(family, 10, 10), "");
    EXPECT_EQ(prefixGraphemes("abcdef", 3, 100), "abc");
    EXPECT_EQ(prefixGraphemes("abcdef", 10, 4), "abcd");
    EXPECT_EQ(prefixGraphemes("abc", 10, 3), "abc");
}

TEST(Text, ValidatesUtf8) {
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xff"));
    // A lead byte with nothing after it is incomplete and therefore invalid.
    EXPECT_FALSE(isValidUtf8("\xC3"));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));      // overlong
}

TEST(Text, LowercasingIsTheFullUnicodeCaseMapping) {
    struct Case {
        std::string text;
        std::string lower;
    };
    for (const auto& [text, lower] : {
             Case{"", ""}, Case{"Home", "home"},
             // Capital I with dot above becomes i and a combining dot: two code points.
             Case{"PROF\xC4\xB0LE", "profi\xCC\x87le"}, Case{"\xC3\x84PFEL", "\xC3\xA4pfel"},
             Case{"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91",
                  "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},
             Case{"A\xff"
                  "B\xC3",
                  "a\xff"
                  "b\xC3"},  // bytes that are not UTF-8 stay
         }) {
        EXPECT_EQ(lowercased(text), lower) << text;
    }
}

TEST(Text, OneLineWritesControlCharactersAsEscapes) {
    // Line feed, carriage return, tab, delete and byte 1 each become a backslash, an x and two
    // lowercase hex digits, so the result has no line break left.
    EXPECT_EQ(oneLine("a\nb\r\tc\x7f\x01"), "a\\x0ab\\x0d\\x09c\\x7f\\x01");
    EXPECT_EQ(oneLine("plain \xC3\xA4 text"), "plain \xC3\xA4 text");  // UTF-8 stays as it is
}

}  // namespace
}  // namespace tavrin
