/*
 * Checks how PushMessage is written to and read from JSON text. encode produces an object with
 * title, body and an optional url; decode reads that back and also accepts text from other
 * senders, falling back to showing the whole text as the body. link is the part that finds the
 * address in an already parsed value.
 */
#include <gtest/gtest.h>

#include "src/protocol/PushMessage.h"

namespace tavrin::protocol {
namespace {

using nlohmann::json;

// Long enough to show that neither direction cuts a text short.
const std::string longText(100'000, 'x');

// Keys come out in alphabetical order, as nlohmann::json sorts them by default. An absent url
// leaves the key out, whereas an empty one is written as "", so the two stay distinct.
TEST(PushMessageTest, EncodesTitleBodyAndAGivenUrl) {
    struct Case {
        PushMessage message;
        std::string encoded;
    };
    for (const auto& [message, encoded] : {
             Case{{"Sale", "Half price", std::nullopt}, R"({"body":"Half price","title":"Sale"})"},
             Case{{"Sale", "Half price", "https://shop.example.com/sale"},
                  R"({"body":"Half price","title":"Sale","url":"https://shop.example.com/sale"})"},
             Case{{"", "", ""}, R"({"body":"","title":"","url":""})"},
             // Text that is not UTF-8 still gives JSON: the bad bytes become U+FFFD.
             Case{{"A\xff", "\xc3", "https://shop.example.com/\xfe"},
                  "{\"body\":\"\xef\xbf\xbd\",\"title\":\"A\xef\xbf\xbd\","
                  "\"url\":\"https://shop.example.com/\xef\xbf\xbd\"}"},
             Case{{"\"quoted\"\n", "\\", std::nullopt}, R"({"body":"\\","title":"\"quoted\"\n"})"},
         }) {
        EXPECT_EQ(message.encode(), encoded);
    }
}

// The body that is itself JSON text must come back as a plain string, not be unpacked into a
// title.
TEST(PushMessageTest, DecodesWhatItEncodes) {
    for (const auto& message : {
             PushMessage{"Sale", "Half price", "https://shop.example.com/sale"},
             PushMessage{"Sale", "", std::nullopt},
             PushMessage{"", "", ""},
             PushMessage{longText, longText, "https://shop.example.com/" + longText},
             PushMessage{"Grüße 👋🏽", "{\"title\":\"inner\"}", std::nullopt},
         }) {
        // Just the size is printed on failure, since a message can hold 100,000 characters in
        // several fields.
        EXPECT_EQ(PushMessage::decode(message.encode()), message) << message.encode().size();
    }
}

TEST(PushMessageTest, DecodesWhatOtherSendersSend) {
    struct Case {
        std::string text;
        PushMessage decoded;
    };
    for (const auto& [text, decoded] : {
             Case{R"({"title":"Sale"})", {"Sale", "", std::nullopt}},
             Case{R"({"body":"Half price","extra":{"a":1}})", {"", "Half price", std::nullopt}},
             Case{R"({})", {"", "", std::nullopt}},
             // Fields of the wrong type count as absent.
             Case{R"({"title":5,"body":null,"url":["https://a.example"]})", {"", "", std::nullopt}},
             Case{R"({"title":{"text":"Sale"},"body":true})", {"", "", std::nullopt}},
             // The link: "url", else "push_url", whichever is first a string.
             Case{R"({"url":"https://a.example/1","push_url":"https://a.example/2"})",
                  {"", "", "https://a.example/1"}},
             Case{R"({"url":7,"push_url":"https://a.example/2"})", {"", "", "https://a.example/2"}},
             Case{R"({"push_url":""})", {"", "", ""}},
             Case{R"({"url":null,"push_url":false})", {"", "", std::nullopt}},
             // Anything but a JSON object is shown whole as the body.
             Case{"Back in stock", {"", "Back in stock", std::nullopt}},
             Case{R"("just a string")", {"", R"("just a string")", std::nullopt}},
             Case{R"([{"title":"Sale"}])", {"", R"([{"title":"Sale"}])", std::nullopt}},
             Case{R"({"title":"Sale")", {"", R"({"title":"Sale")", std::nullopt}},
             Case{"{\"title\":\"\xff\"}", {"", "{\"title\":\"\xff\"}", std::nullopt}},
             Case{"", {"", "", std::nullopt}},
             Case{longText, {"", longText, std::nullopt}},
         }) {
        EXPECT_EQ(PushMessage::decode(text), decoded) << text.substr(0, 80);
    }
}

// The double braces build an object, json::array forces an array of two strings, and json() is
// null. The array holds the word "url" followed by an address, yet this must not pass for a key
// with its value.
TEST(PushMessageTest, LinkIsReadFromObjectsOnly) {
    EXPECT_EQ(PushMessage::link(json{{"url", "https://a.example"}}), "https://a.example");
    EXPECT_EQ(PushMessage::link(json::array({"url", "https://a.example"})), std::nullopt);
    EXPECT_EQ(PushMessage::link(json("https://a.example")), std::nullopt);
    EXPECT_EQ(PushMessage::link(json()), std::nullopt);
}

}  // namespace
}  // namespace tavrin::protocol
