/*
 * Checks that a Once callback is answered exactly once, however many copies of it exist. Breaches
 * go to the process-wide OnceViolations handler, which the fixture replaces to collect them as
 * text such as "decision: twice".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/Once.h"

namespace tavrin {
namespace {

class OnceTest : public testing::Test {
protected:
    OnceTest() {
        OnceViolations::handler() = [this](OnceViolations::Kind kind, const char* what) {
            violations.push_back(std::string(what) + (kind == OnceViolations::Kind::answeredTwice
                                                          ? ": twice"
                                                          : ": never"));
        };
    }
    // The installed handler captures this, so it has to be replaced before the fixture is gone.
    ~OnceTest() override {
        OnceViolations::handler() = [](OnceViolations::Kind, const char*) {};
    }

    std::vector<std::string> violations;
};

// Copies share one state: answering through copy marks decision as answered, and leaving the block
// reports nothing.
TEST_F(OnceTest, AnswersOnceThroughAnyCopy) {
    std::vector<int> answers;
    {
        Once<int> decision("decision", [&](int value) { answers.push_back(value); });
        auto copy = decision;
        copy(1);
        EXPECT_TRUE(decision.answered());
    }
    EXPECT_EQ(answers, std::vector<int>{1});
    EXPECT_TRUE(violations.empty());
}

TEST_F(OnceTest, ASecondAnswerIsCaughtAndDropped) {
    std::vector<int> answers;
    Once<int> decision("decision", [&](int value) { answers.push_back(value); });
    decision(1);
    decision(2);
    EXPECT_EQ(answers, std::vector<int>{1});
    EXPECT_EQ(violations, std::vector<std::string>{"decision: twice"});
}

TEST_F(OnceTest, DroppingItUnansweredIsCaughtAndFallsBack) {
    bool fellBack = false;
    {
        Once<bool> panel(
            "confirm panel", [](bool) {}, [&] { fellBack = true; });
        // Two copies are dropped unanswered, yet one violation is expected, since the copies count
        // as one callback.
        auto copy = panel;
    }
    EXPECT_TRUE(fellBack);
    EXPECT_EQ(violations, std::vector<std::string>{"confirm panel: never"});
}

}  // namespace
}  // namespace tavrin
