/*
 * Drives the lock view against a simulated authentication device and a virtual main loop, so each
 * test decides when a reply is given and when it takes effect. A call to appear() or
 * authenticate() starts an evaluation on the device, and fail(), succeed() or a queued success
 * supplies its result. That result reaches the view when the loop is run, so the checks before and
 * after runUntilIdle() describe two different states. The outcome is read from the busy flag, the
 * error message, the unlock counter and the model() snapshot.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "ports/sim/SimAuth.h"
#include "ports/sim/VirtualMainLoop.h"
#include "src/views/BiometricLockView.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

using Policy = AuthPolicy;
constexpr Color primary{0x0F, 0x9B, 0x9B, 255};

class BiometricLockViewTest : public testing::Test {
protected:
    // The dereference unwraps the view's holder, not the optional inside it: nullopt means no
    // message, while an empty string is a message without text.
    std::optional<std::string> error() const { return *view->errorMessage; }
    bool busy() const { return *view->isAuthenticating; }

    // The loop, the device and the counter come before the view because its initialiser uses them;
    // members are destroyed in reverse order, so the view goes first.
    VirtualMainLoop loop;
    SimAuthDevice device;
    int unlocks = 0;
    // The callback counts instead of setting a flag, so a second unlock for one success would be
    // noticed.
    std::shared_ptr<BiometricLockView> view =
        BiometricLockView::create(loop, device.factory(), primary, [this] { ++unlocks; });
};

struct DeviceCase {
    const char* name;
    BiometryType type;
    bool enrolled;
    const char* icon;
    Policy policy;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const DeviceCase& tested, std::ostream* out) {
    *out << tested.name;
}

// The fixture already derives from testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BiometricLockViewDevice : public BiometricLockViewTest,
                                public testing::WithParamInterface<DeviceCase> {};

// The view is built before the device is configured here, so the icon has to follow the device's
// present state and not one remembered from creation.
TEST_P(BiometricLockViewDevice, IconAndPolicyFollowWhatCanBeEvaluated) {
    device.setBiometryType(GetParam().type);
    device.setBiometricsEnrolled(GetParam().enrolled);
    EXPECT_EQ(view->biometricIcon(), GetParam().icon);
    EXPECT_EQ(view->model().button.symbol, GetParam().icon);
    view->appear();
    // A fatal check, because the lines below index the first evaluation and would read past the
    // end of an empty list.
    ASSERT_EQ(device.evaluations().size(), 1u);
    EXPECT_EQ(device.evaluations()[0].policy, GetParam().policy);
    EXPECT_EQ(device.evaluations()[0].reason, "Unlock the app");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BiometricLockViewDevice,
    testing::Values(DeviceCase{"FaceID", BiometryType::faceID, true, "faceid",
                               Policy::deviceOwnerAuthenticationWithBiometrics},
                    DeviceCase{"TouchID", BiometryType::touchID, true, "touchid",
                               Policy::deviceOwnerAuthenticationWithBiometrics},
                    // The hardware is there but cannot be used: the passcode it is.
                    DeviceCase{"FaceIDNotEnrolled", BiometryType::faceID, false, "lock.open.fill",
                               Policy::deviceOwnerAuthentication},
                    DeviceCase{"NoBiometrics", BiometryType::none, true, "lock.open.fill",
                               Policy::deviceOwnerAuthentication}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Three requests lead to one evaluation and one context: those made while an attempt is pending
// are dropped, not queued behind it.
TEST_F(BiometricLockViewTest, AppearingStartsOneAttemptAndASecondRequestWaitsForIt) {
    view->appear();
    EXPECT_TRUE(busy());
    EXPECT_EQ(error(), std::nullopt);
    view->authenticate();
    view->appear();
    EXPECT_EQ(device.evaluations().size(), 1u);
    EXPECT_EQ(device.contextsMade(), 1u);
    EXPECT_EQ(device.waiting(), 1u);
}

TEST_F(BiometricLockViewTest, ACancelledAttemptShowsTheSystemTextAndCanBeRetried) {
    view->appear();
    ASSERT_TRUE(device.fail(AuthError{"Canceled by user."}));
    EXPECT_TRUE(busy());  // the reply has not reached the main thread yet
    EXPECT_EQ(error(), std::nullopt);
    loop.runUntilIdle();
    EXPECT_FALSE(busy());
    EXPECT_EQ(error(), "Canceled by user.");
    EXPECT_EQ(view->model().button.label.content, "Unlock");
    EXPECT_TRUE(view->model().button.enabled);
    EXPECT_EQ(unlocks, 0);

    // Counted from here, so contexts made by the earlier steps do not matter and the difference
    // belongs to authenticate() alone.
    const auto contextsBefore = device.contextsMade();
    view->authenticate();
    EXPECT_EQ(error(), std::nullopt);  // cleared when the next attempt starts
    EXPECT_EQ(device.evaluations().size(), 2u);
    EXPECT_EQ(device.contextsMade(), contextsBefore + 1);  // a fresh context per attempt
}

struct FailureCase {
    const char* name;
    std::optional<AuthError> error;
    std::string shown;
};

void PrintTo(const FailureCase& tested, std::ostream* out) {
    *out << tested.name;
}

class BiometricLockViewFailure : public BiometricLockViewTest,
                                 public testing::WithParamInterface<FailureCase> {};

// The model is checked for presence before content: with the empty description the error must
// still exist, so its presence cannot depend on the text being non-empty.
TEST_P(BiometricLockViewFailure, ShowsTheErrorTextAsGiven) {
    view->appear();
    device.fail(GetParam().error);
    loop.runUntilIdle();
    EXPECT_EQ(error(), GetParam().shown);
    ASSERT_TRUE(view->model().error.has_value());
    EXPECT_EQ(view->model().error->content, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BiometricLockViewFailure,
    testing::Values(FailureCase{"NoError", std::nullopt, "Authentication failed"},
                    FailureCase{"Described", AuthError{"Too many attempts."}, "Too many attempts."},
                    // Only a missing error gets the generic text; an empty one is shown as is.
                    FailureCase{"EmptyDescription", AuthError{""}, ""}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A failed attempt comes first, so the success has to end with no message left over from it. The
// last run of the loop shows that nothing queued unlocks a second time.
TEST_F(BiometricLockViewTest, SuccessUnlocksOnceOnTheMainLoop) {
    view->appear();
    device.fail(std::nullopt);
    loop.runUntilIdle();
    view->authenticate();
    device.succeed();
    EXPECT_EQ(unlocks, 0);
    loop.runUntilIdle();
    EXPECT_EQ(unlocks, 1);
    EXPECT_FALSE(busy());
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_FALSE(view->model().error.has_value());
    loop.runUntilIdle();
    EXPECT_EQ(unlocks, 1);
}

// The queued success is used up inside appear(), which is why nothing is waiting afterwards. The
// view must still be busy and locked until the loop runs, just as with a late reply.
TEST_F(BiometricLockViewTest, AReplyGivenDuringTheRequestStillWaitsForTheMainLoop) {
    device.queueSuccess();
    view->appear();
    EXPECT_EQ(device.waiting(), 0u);
    EXPECT_TRUE(busy());
    EXPECT_EQ(unlocks, 0);
    loop.runUntilIdle();
    EXPECT_EQ(unlocks, 1);
    EXPECT_FALSE(busy());
}

// The reply is still accepted and posts one task, which the loop runs; that task must find the
// view gone and leave the counter at 0.
TEST_F(BiometricLockViewTest, AReplyAfterTheViewIsGoneDoesNothing) {
    view->appear();
    std::weak_ptr<BiometricLockView> weak = view;
    view.reset();
    EXPECT_TRUE(weak.expired());  // the pending attempt does not keep the view alive
    EXPECT_TRUE(device.succeed());
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    EXPECT_EQ(unlocks, 0);
}

TEST_F(BiometricLockViewTest, ModelWhenIdleWithAnError) {
    device.setBiometryType(BiometryType::touchID);
    view->appear();
    device.fail(AuthError{"Try again."});
    loop.runUntilIdle();

    using Style = BiometricLockView::TextStyle;
    using Weight = BiometricLockView::FontWeight;
    constexpr Color white{255, 255, 255, 255};
    // The nested parts are filled by position, so reordering members in the model's structs would
    // shift these values. Comparing the whole model also catches a change in a field that no other
    // test looks at.
    BiometricLockView::Model expected;
    expected.background = {0, 0, 0, 255};
    expected.backgroundFillsWindow = true;
    expected.spacing = 32;
    expected.badge = {110, primary, 0.15, "lock.fill", 48, primary};
    expected.headingSpacing = 8;
    expected.heading = {"Authentication Required", Style::title3, Weight::bold, white, 1};
    expected.subheading = {"Verify your identity to continue", Style::subheadline, Weight::regular,
                           white, 0.6};
    expected.error = BiometricLockView::Text{"Try again.", Style::caption, Weight::regular,
                                             Color{255, 59, 48, 255}, 0.85};
    expected.errorHorizontalPadding = 32;
    expected.button = {"touchid", 10, {"Unlock", Style::subheadline, Weight::bold, white, 1},
                       40,        14, primary,
                       1,         10, true,
                       true};
    EXPECT_EQ(view->model(), expected);
}

TEST_F(BiometricLockViewTest, ModelWhileAuthenticating) {
    const auto idle = view->model();
    EXPECT_FALSE(idle.error.has_value());
    view->appear();
    const auto running = view->model();
    EXPECT_EQ(running.button.label.content, "Verifying\xE2\x80\xA6");
    EXPECT_DOUBLE_EQ(running.button.backgroundOpacity, 0.5);
    EXPECT_FALSE(running.button.enabled);
    EXPECT_FALSE(running.error.has_value());

    // Nothing else changes while an attempt runs.
    auto adjusted = running;
    // The three fields that may differ are set back to their idle values, so the comparison of
    // whole models fails if a fourth one changed.
    adjusted.button.label.content = idle.button.label.content;
    adjusted.button.backgroundOpacity = idle.button.backgroundOpacity;
    adjusted.button.enabled = idle.button.enabled;
    EXPECT_EQ(adjusted, idle);
}

}  // namespace
}  // namespace tavrin
