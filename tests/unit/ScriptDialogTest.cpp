/*
 * Checks the alert, confirm and prompt dialogs that are built from a site policy, a message and a
 * one-time completion. The tests read a dialog's title, message, text field and actions and, where
 * the answer matters, run an action's handler by index as a tap would and look at what reached the
 * completion. The fixture collects reports of completions answered twice or never, so the tests
 * can compare them as plain data.
 */
#include <gtest/gtest.h>

#include "src/base/Text.h"
#include "src/shell/ScriptDialog.h"

namespace tavrin {
namespace {

using Kind = OnceViolations::Kind;

// Records misuse of a Once instead of aborting, for the length of a test.
class ScriptDialogTest : public testing::Test {
protected:
    // The initialiser list saves the current handler before the body overwrites it. The new one
    // captures this, so the destructor must put the old one back, or a later report would write
    // into a destroyed fixture.
    ScriptDialogTest() : saved_(OnceViolations::handler()) {
        OnceViolations::handler() = [this](Kind kind, const char*) { violations.push_back(kind); };
    }
    ~ScriptDialogTest() override { OnceViolations::handler() = saved_; }

    const NavigationPolicy policy{"https://Shop.Example.com:8443/app"};
    std::vector<Kind> violations;

private:
    std::function<void(Kind, const char*)> saved_;
};

struct ActionShape {
    std::string title;
    AlertActionStyle style;
    friend bool operator==(const ActionShape&, const ActionShape&) = default;
};

std::vector<ActionShape> shapeOf(const AlertDialog& dialog) {
    std::vector<ActionShape> shape;
    for (const auto& action : dialog.actions)
        shape.push_back({action.title, action.style});
    return shape;
}

const ActionShape cancel{"Cancel", AlertActionStyle::cancel};
const ActionShape ok{"OK", AlertActionStyle::defaultStyle};

TEST_F(ScriptDialogTest, TheTitleIsTheSitesHostAsWritten) {
    struct Case {
        const char* base;
        std::optional<std::string> title;
    };
    for (const auto& [base, title] : {
             Case{"https://example.com", "example.com"},
             Case{"https://Shop.Example.com:8443/app?x#y", "Shop.Example.com"},
             Case{"HTTPS://[::1]:8443/", "::1"},
             Case{"http://example.com", std::nullopt},
             Case{"not an address", std::nullopt},
             Case{"", std::nullopt},
         }) {
        const NavigationPolicy site(base);
        EXPECT_EQ(makeAlertDialog(site, "m", Once<>("alert", [] {})).title, title) << base;
        EXPECT_EQ(makeConfirmDialog(site, "m", Once<bool>("confirm", [](bool) {})).title, title)
            << base;
        EXPECT_EQ(makePromptDialog(
                      site, "m", std::nullopt,
                      Once<std::optional<std::string>>("prompt", [](std::optional<std::string>) {}))
                      .title,
                  title)
            << base;
    }
}

TEST_F(ScriptDialogTest, MessagesAreCutTo4096Characters) {
    // Eleven bytes and three code points that count as one character, so a cut by bytes or by code
    // points would fail the rows below.
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one cluster
    auto repeat = [](const std::string& unit, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    struct Case {
        std::string message;
        std::string shown;
    };
    // The limit counts grapheme clusters: 4096 letters pass whole and the 4097th is dropped, while
    // 4096 families stay although they take 45,056 bytes. In the last row 4095 accented letters
    // and one family make exactly 4096, so the family must survive whole and only "tail" goes.
    for (const auto& [message, shown] : {
             Case{"", ""},
             Case{"Delete this item?\nIt cannot be undone.",
                  "Delete this item?\nIt cannot be undone."},
             Case{repeat("a", 4096), repeat("a", 4096)},
             Case{repeat("a", 4097), repeat("a", 4096)},
             Case{repeat(family, 5000), repeat(family, 4096)},
             Case{repeat("e\xCC\x81", 4095) + family + "tail", repeat("e\xCC\x81", 4095) + family},
         }) {
        const auto alert = makeAlertDialog(policy, message, Once<>("alert", [] {}));
        const auto confirm = makeConfirmDialog(policy, message, Once<bool>("confirm", [](bool) {}));
        const auto prompt = makePromptDialog(
            policy, message, "default",
            Once<std::optional<std::string>>("prompt", [](std::optional<std::string>) {}));
        EXPECT_EQ(alert.message, shown) << graphemeCount(message);
        EXPECT_EQ(confirm.message, shown) << graphemeCount(message);
        EXPECT_EQ(prompt.message, shown) << graphemeCount(message);
    }
}

TEST_F(ScriptDialogTest, AnAlertHasOneOkThatCompletes) {
    int completions = 0;
    auto dialog = makeAlertDialog(policy, "Saved.", Once<>("alert", [&] { ++completions; }));
    EXPECT_EQ(shapeOf(dialog), std::vector<ActionShape>{ok});
    EXPECT_EQ(dialog.textField, std::nullopt);
    EXPECT_EQ(completions, 0);
    dialog.actions[0].handler(std::nullopt);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(violations.empty());
}

TEST_F(ScriptDialogTest, AConfirmOffersCancelThenOk) {
    struct Case {
        std::size_t tapped;
        bool answer;
    };
    for (const auto& [tapped, answer] : {Case{0, false}, Case{1, true}}) {
        std::vector<bool> answers;
        auto dialog = makeConfirmDialog(
            policy, "Sure?", Once<bool>("confirm", [&](bool a) { answers.push_back(a); }));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(shapeOf(dialog), (std::vector<ActionShape>{cancel, ok}));
        EXPECT_EQ(dialog.textField, std::nullopt);
        EXPECT_TRUE(answers.empty());
        dialog.actions[tapped].handler(std::nullopt);
        EXPECT_EQ(answers, std::vector<bool>{answer}) << dialog.actions[tapped].title;
    }
    // Both dialogs have been destroyed by now, so this also shows that an answered dialog is not
    // reported as never answered when it goes.
    EXPECT_TRUE(violations.empty());
}

TEST_F(ScriptDialogTest, APromptStartsWithTheDefaultTextAndAnswersTheFieldOnOk) {
    using Text = std::optional<std::string>;
    struct Case {
        Text defaultText;
        std::string field;
        std::size_t tapped;
        Text fieldText;
        Text answer;
    };
    // OK answers with the field's text, and an empty text stays distinct from none: a missing
    // default shows as "" and comes back as "". OK without any field text answers nullopt, and so
    // does Cancel whatever was typed, as in the row that enters Bob and runs action 0.
    for (const auto& [defaultText, field, tapped, fieldText, answer] : {
             Case{"Alice", "Alice", 1, "Alice", "Alice"},
             Case{"Alice", "Alice", 1, "Bob", "Bob"},
             Case{std::nullopt, "", 1, "", ""},
             Case{"", "", 1, "typed", "typed"},
             Case{"Alice", "Alice", 1, std::nullopt, std::nullopt},
             Case{"Alice", "Alice", 0, "Bob", std::nullopt},
             Case{std::nullopt, "", 0, "", std::nullopt},
         }) {
        std::vector<Text> answers;
        auto dialog = makePromptDialog(
            policy, "Your name?", defaultText,
            Once<Text>("prompt", [&](Text a) { answers.push_back(std::move(a)); }));
        EXPECT_EQ(shapeOf(dialog), (std::vector<ActionShape>{cancel, ok}));
        EXPECT_EQ(dialog.textField, field);
        EXPECT_EQ(dialog.message, "Your name?");
        EXPECT_TRUE(answers.empty());
        dialog.actions[tapped].handler(fieldText);
        // The expected vector has one element even when the answer is nullopt, which tells an
        // answer of nothing from no answer at all.
        EXPECT_EQ(answers, std::vector<Text>{answer})
            << dialog.actions[tapped].title << " with " << fieldText.value_or("(none)");
    }
    EXPECT_TRUE(violations.empty());
}

TEST_F(ScriptDialogTest, EachCompletionIsAnsweredExactlyOnce) {
    int alerts = 0;
    std::vector<bool> confirms;
    std::vector<std::optional<std::string>> prompts;
    auto alert = makeAlertDialog(policy, "a", Once<>("alert", [&] { ++alerts; }));
    auto confirm = makeConfirmDialog(policy, "c",
                                     Once<bool>("confirm", [&](bool a) { confirms.push_back(a); }));
    auto prompt = makePromptDialog(
        policy, "p", "x",
        Once<std::optional<std::string>>(
            "prompt", [&](std::optional<std::string> a) { prompts.push_back(std::move(a)); }));
    // A platform that wrongly runs a second action must not reach the page again.
    alert.actions[0].handler(std::nullopt);
    // The first answer wins, whichever action gives it: confirm keeps true from OK although Cancel
    // follows, and prompt keeps nullopt from Cancel although OK follows with "y". The two actions
    // of a dialog therefore have to share one completion.
    alert.actions[0].handler(std::nullopt);
    confirm.actions[1].handler(std::nullopt);
    confirm.actions[0].handler(std::nullopt);
    prompt.actions[0].handler("y");
    prompt.actions[1].handler("y");
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(confirms, std::vector<bool>{true});
    EXPECT_EQ(prompts, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(violations, std::vector<Kind>(3, Kind::answeredTwice));
}

TEST_F(ScriptDialogTest, ADialogDroppedUntappedIsReportedOnce) {
    {
        auto dialog = makeConfirmDialog(policy, "c", Once<bool>("confirm", [](bool) {}));
        // The copy shares the original's completion, so dropping both at the closing brace must
        // give one report, not two.
        auto copy = dialog;
    }
    EXPECT_EQ(violations, std::vector<Kind>{Kind::neverAnswered});
}

}  // namespace
}  // namespace tavrin
