// What a page may ask of the device only from the site's own secure origin: dialogs and the
// camera and microphone; and the answer to a location request when location is off.
#include <gmock/gmock.h>

#include "tests/unit/WebSessionFixture.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using nlohmann::json;

// Sends requests from frames of many origins and compares what is let through. Dialog results are
// pointers to optionals: empty while the dialog waits on the screen, filled once it is answered.
class WebSessionGatesTest : public test::WebSessionFixture {
protected:
    void SetUp() override { presenter.useSingleWindow(); }

    // Whether every gated request from the frame is let through: camera, alert, confirm, prompt.
    // A refused dialog is answered at once; a let-through one waits on the screen.
    struct Outcome {
        std::optional<MediaCaptureDecision> camera;
        bool alertShown;
        bool confirmShown;
        bool promptShown;
    };
    // Asks for the camera and the three dialogs in turn. Each dialog that opens is closed before
    // the next is requested, so none is left waiting behind another.
    Outcome ask(const FrameInfo& frame) {
        Outcome outcome;
        const auto before = presenter.alerts().size();
        outcome.camera = view().requestMediaCapture(frame.securityOrigin, frame);
        auto alerted = view().alert("!", frame);
        // An alert returns no value that tells refusal from dismissal, so this needs both a new
        // alert on the screen and an answer still outstanding.
        outcome.alertShown = presenter.alerts().size() > before && !alerted->has_value();
        if (outcome.alertShown)
            presenter.tapAlertAction("OK");
        auto confirmed = view().confirm("?", frame);
        outcome.confirmShown = !confirmed->has_value();
        if (outcome.confirmShown)
            presenter.tapAlertAction("OK");
        auto prompted = view().prompt("?", "x", frame);
        outcome.promptShown = !prompted->has_value();
        if (outcome.promptShown)
            presenter.tapAlertAction("OK", "y");
        // A refused confirm must read as false, as if the user had cancelled.
        if (!outcome.confirmShown) {
            EXPECT_EQ(*confirmed, false);
        }
        if (!outcome.promptShown) {
            // The outer optional says that an answer came, the inner one what it was. A refused
            // prompt answers with no text, not with the default "x".
            EXPECT_FALSE(prompted->value().has_value());
        }
        return outcome;
    }
};

TEST_F(WebSessionGatesTest, DialogsAndCameraOnlyForTheSitesSchemeHostAndPort) {
    struct Case {
        const char* targetUrl;
        FrameInfo frame;
        bool allowed;
    };
    auto mainFrame = [](const char* host, int port = 0, const char* protocol = "https") {
        return SimWebEngine::mainFrame(host, port, protocol);
    };
    // Port 0 stands for the scheme's default, so it matches a site without a port but not one on
    // 8443. The http rows with ports 443 and 8443 show that a matching port does not make up for
    // the wrong scheme.
    for (const auto& [targetUrl, frame, allowed] : {
             Case{"https://shop.example.com", mainFrame("shop.example.com"), true},
             Case{"https://shop.example.com", mainFrame("shop.example.com", 443), true},
             Case{"https://shop.example.com", mainFrame("shop.example.com", 0, "http"), false},
             Case{"https://shop.example.com", mainFrame("shop.example.com", 80, "http"), false},
             Case{"https://shop.example.com", mainFrame("shop.example.com", 443, "http"), false},
             Case{"https://shop.example.com", mainFrame("shop.example.com", 8443), false},
             Case{"https://shop.example.com:8443", mainFrame("shop.example.com", 8443), true},
             Case{"https://shop.example.com:8443", mainFrame("shop.example.com"), false},
             Case{"https://shop.example.com:8443", mainFrame("shop.example.com", 443), false},
             Case{"https://shop.example.com:8443", mainFrame("shop.example.com", 8443, "http"),
                  false},
         }) {
        // The site is part of the configuration, so both it and the session are made again for
        // every row.
        config = AppConfig(targetUrl);
        make(targetUrl);
        const auto name = std::string(targetUrl) + " asked by " + frame.securityOrigin.protocol +
                          "://" + frame.securityOrigin.host + ":" +
                          std::to_string(frame.securityOrigin.port);
        auto outcome = ask(frame);
        // Even the site itself gets prompt rather than an outright grant, which leaves the
        // decision to the user.
        EXPECT_EQ(outcome.camera,
                  allowed ? MediaCaptureDecision::prompt : MediaCaptureDecision::deny)
            << name;
        EXPECT_EQ(outcome.alertShown, allowed) << name;
        EXPECT_EQ(outcome.confirmShown, allowed) << name;
        EXPECT_EQ(outcome.promptShown, allowed) << name;
    }
}

TEST_F(WebSessionGatesTest, TheLocationOffReplyNeedsAnIntegerId) {
    // Turned off before make(), so the session starts without location and answers by itself.
    config.features.enableLocation = false;
    make();
    becomeReady();
    struct Case {
        json id;
        std::optional<std::string> replyId;
    };
    // An id must be a whole number that fits a signed 64-bit integer. 12.0 counts as 12, while
    // 1.5, 2^64-1 and 1e300 do not qualify. 9007199254740993 is 2^53+1, which a double cannot
    // hold, so its exact echo shows that the id is not rounded on the way.
    for (const auto& [id, replyId] : {
             Case{json(7), "7"},
             Case{json(-3), "-3"},
             Case{json(12.0), "12"},
             Case{json(9007199254740993LL), "9007199254740993"},
             Case{json("8"), std::nullopt},
             Case{json(1.5), std::nullopt},
             Case{json(true), std::nullopt},
             Case{json(nullptr), std::nullopt},
             Case{json::array({1}), std::nullopt},
             Case{json(18446744073709551615ULL), std::nullopt},
             Case{json(1e300), std::nullopt},
         }) {
        // The session is shared by all rows, so each row compares against the count just before
        // its own message.
        const auto before = scripts().size();
        send("location", {{"id", id}});
        if (replyId) {
            ASSERT_EQ(scripts().size(), before + 1) << id;
            EXPECT_EQ(scripts().back(),
                      "if(window.__tavrinLocationReply)window."
                      "__tavrinLocationReply(" +
                          *replyId +
                          ",{error:{code:1,message:'Location is disabled "
                          "for this app.'}})")
                << id;
        } else {
            EXPECT_EQ(scripts().size(), before) << id;
        }
    }
    // Without any id there is no reply either.
    send("location", {{"watch", true}});
    // Four replies in all, for 7, -3, 12 and 9007199254740993. The message without an id added
    // none.
    EXPECT_EQ(scripts().size(), 4u);
    // No request, answered or not, may have started the device.
    EXPECT_EQ(device.updating(), 0u);
}

}  // namespace
}  // namespace tavrin
