/*
 * Drives the core's lock screen through SystemAuth against mocked fprintd and polkit services on
 * the private system bus. A test starts its mocks first, because the probe that lockScreen() waits
 * for settles whether the lock offers the fingerprint or the device owner's password. It then
 * calls appear(), emits a finger result where one is needed, and waits for the attempt to end
 * before checking unlocks_, the error and the button. Replies and signals arrive only while
 * waitFor() or a mock's call() runs the loop.
 */
#include <gtest/gtest.h>

#include "ports/linux/SystemAuth.h"
#include "src/views/BiometricLockView.h"
#include "tests/linux/DBusTestBed.h"

namespace tavrin {

using namespace tavrin::linux;

namespace {

using test::MockService;
using test::waitFor;

// The lock screen of the core on the system's authentication: fprintd for the fingerprint,
// polkit (whose agent asks for the password) for the device owner.
class SystemAuthTest : public testing::Test {
protected:
    // The lock screen once the service knows whether a fingerprint can be used.
    std::shared_ptr<BiometricLockView> lockScreen() {
        bool probed = false;
        auth_->refresh([&] { probed = true; });
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(waitFor([&] { return probed; }));
        return BiometricLockView::create(test::mainLoop(), auth_->factory(), Color::hex("#336699"),
                                         [this] { ++unlocks_; });
    }
    // A template because MockService and ActivatableService share no base class, only a call()
    // that takes these arguments.
    template <typename Service>
    static std::pair<bool, bool> readerState(Service& fprintd) {
        auto reply = fprintd.call("ReaderState", nullptr, "(bb)");
        // GVariant writes a "b" as a gboolean, which is an int, so a C++ bool would be too small
        // for it. Without a reply both stay FALSE.
        gboolean claimed = FALSE;
        gboolean verifying = FALSE;
        if (reply)
            g_variant_get(reply.get(), "(bb)", &claimed, &verifying);
        return {claimed == TRUE, verifying == TRUE};
    }
    static void addReader(MockService& fprintd, std::vector<const char*> fingers) {
        // The explicit length lets an empty list through, as DeviceOwnerTest needs for a reader
        // without fingers; -1 would require a null-terminated array.
        fprintd.call(
            "AddReader",
            g_variant_new("(@as)",
                          g_variant_new_strv(fingers.data(), static_cast<gssize>(fingers.size()))));
    }
    template <typename Service>
    static void finger(Service& fprintd, const char* result) {
        // D-Bus keeps no signal for late subscribers, so a result emitted before the verification
        // runs would be lost. A failure here leaves only this helper, not the calling test.
        ASSERT_TRUE(waitFor([&] { return readerState(fprintd) == std::pair(true, true); }));
        fprintd.call("EmitVerifyStatus", g_variant_new("(sb)", result, TRUE));
    }
    // Tells only that the attempt ended, not how; the tests read the outcome from unlocks_ and
    // errorMessage.
    bool settled(BiometricLockView& lock) {
        return waitFor([&] { return !*lock.isAuthenticating; });
    }

    // A probe may take long on a loaded machine; the wait for it must not decide a test.
    std::shared_ptr<SystemAuth> auth_ =
        SystemAuth::create(test::mainLoop(), SystemAuth::defaultActionId, std::chrono::seconds(30));
    // Counts over all lock screens of one test, so an unlock by an abandoned one would show up
    // too.
    int unlocks_ = 0;
};

TEST_F(SystemAuthTest, EnrolledFingerprintUnlocksWithAMatch) {
    MockService fprintd("fprintd", G_BUS_TYPE_SYSTEM);
    addReader(fprintd, {"right-index-finger"});
    auto lock = lockScreen();
    EXPECT_EQ(lock->model().button.symbol, "touchid");

    lock->appear();
    // Nothing has run the loop since appear(), so the label has to change within that call.
    EXPECT_EQ(lock->model().button.label.content, "Verifying\u2026");
    finger(fprintd, "verify-match");

    ASSERT_TRUE(settled(*lock));
    EXPECT_EQ(unlocks_, 1);
    EXPECT_FALSE(lock->errorMessage.get().has_value());
    // The reader is left free for others.
    EXPECT_TRUE(waitFor([&] { return readerState(fprintd) == std::pair(false, false); }));
}

TEST_F(SystemAuthTest, NoMatchShowsWhyAndTheUserCanTryAgain) {
    MockService fprintd("fprintd", G_BUS_TYPE_SYSTEM);
    addReader(fprintd, {"right-index-finger"});
    auto lock = lockScreen();

    lock->appear();
    finger(fprintd, "verify-no-match");
    ASSERT_TRUE(settled(*lock));

    EXPECT_EQ(unlocks_, 0);
    ASSERT_TRUE(lock->model().error.has_value());
    EXPECT_EQ(lock->model().error->content, "The fingerprint did not match.");
    EXPECT_EQ(lock->model().button.label.content, "Unlock");
    EXPECT_TRUE(lock->model().button.enabled);
    // The failed attempt gives the reader back before the next one claims it anew.
    ASSERT_TRUE(waitFor([&] { return readerState(fprintd) == std::pair(false, false); }));

    lock->authenticate();
    finger(fprintd, "verify-match");
    ASSERT_TRUE(settled(*lock));
    EXPECT_EQ(unlocks_, 1);
}

TEST_F(SystemAuthTest, AbandonedVerificationFreesTheReaderForTheNextAttempt) {
    MockService fprintd("fprintd", G_BUS_TYPE_SYSTEM);
    addReader(fprintd, {"left-thumb"});
    auto lock = lockScreen();
    lock->appear();
    // Without this wait the reader could still be unclaimed, and the check for a freed reader
    // below would pass without proving anything.
    ASSERT_TRUE(waitFor([&] { return readerState(fprintd) == std::pair(true, true); }));

    lock.reset();  // the lock screen goes away mid-verification
    ASSERT_TRUE(waitFor([&] { return readerState(fprintd) == std::pair(false, false); }));

    auto next = lockScreen();
    next->appear();
    finger(fprintd, "verify-match");
    ASSERT_TRUE(settled(*next));
    EXPECT_EQ(unlocks_, 1);
}

TEST_F(SystemAuthTest, ReaderInUseByAnotherProgramIsAReadableFailure) {
    MockService fprintd("fprintd", G_BUS_TYPE_SYSTEM);
    addReader(fprintd, {"left-thumb"});
    // This lock screen plays the other program: it holds the claim to the end of the test, as no
    // finger result is ever emitted.
    auto other = lockScreen();
    other->appear();
    ASSERT_TRUE(waitFor([&] { return readerState(fprintd) == std::pair(true, true); }));

    auto lock = lockScreen();
    lock->appear();
    ASSERT_TRUE(settled(*lock));

    EXPECT_EQ(lock->errorMessage.get(), "The fingerprint reader is in use by another application.");
}

// fprintd is installed but not running (it exits when idle). The lock appears at launch, before
// any probe answered: fprintd is started, and the finger unlocks; the password is not asked.
TEST_F(SystemAuthTest, FingerprintServiceThatIsNotRunningIsStartedForTheFirstUnlock) {
    // The enrolled finger is passed as a template parameter, since the service is not yet running
    // to take an AddReader call.
    test::ActivatableService fprintd("fprintd", G_BUS_TYPE_SYSTEM,
                                     R"({"fingers": ["right-index-finger"]})");
    // Polkit would say yes here, so an unlock alone does not prove the finger did it; the count of
    // zero CheckAuthorization calls below does.
    MockService polkit("polkitd", G_BUS_TYPE_SYSTEM);
    const char* allowed[] = {SystemAuth::defaultActionId, nullptr};
    polkit.call("SetAllowed", g_variant_new("(^as)", allowed));
    // Built without lockScreen(), whose refresh would finish a probe before the lock appears.
    auto lock = BiometricLockView::create(test::mainLoop(), auth_->factory(), Color::hex("#336699"),
                                          [this] { ++unlocks_; });

    lock->appear();
    ASSERT_TRUE(waitFor([&] { return fprintd.running(); }));
    finger(fprintd, "verify-match");

    ASSERT_TRUE(settled(*lock));
    EXPECT_EQ(unlocks_, 1);
    EXPECT_EQ(polkit.calls("CheckAuthorization"), 0u);
    EXPECT_EQ(lock->model().button.symbol, "touchid");
}

// Without usable biometrics the device owner's password is asked through polkit.
struct OwnerCase {
    const char* name;
    // False means that no fprintd runs at all; true means that it runs with a reader but no
    // enrolled finger.
    bool readerWithoutFingers;
    bool polkitAllows;
    int unlocks;
    std::optional<std::string> error;
    friend void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }
};

class DeviceOwnerTest : public SystemAuthTest, public testing::WithParamInterface<OwnerCase> {};

TEST_P(DeviceOwnerTest, PolkitDecides) {
    const auto& c = GetParam();
    // MockService can be neither copied nor moved, so emplace() builds it in place, and it lives
    // until the test ends.
    std::optional<MockService> fprintd;
    if (c.readerWithoutFingers) {
        fprintd.emplace("fprintd", G_BUS_TYPE_SYSTEM);
        addReader(*fprintd, {});
    }
    // Runs in the refused case as well, so that the failure is polkit's answer and not a missing
    // service.
    MockService polkit("polkitd", G_BUS_TYPE_SYSTEM);
    if (c.polkitAllows) {
        const char* allowed[] = {SystemAuth::defaultActionId, nullptr};
        polkit.call("SetAllowed", g_variant_new("(^as)", allowed));
    }
    auto lock = lockScreen();
    EXPECT_EQ(lock->model().button.symbol, "lock.open.fill");

    lock->appear();
    ASSERT_TRUE(settled(*lock));

    EXPECT_EQ(unlocks_, c.unlocks);
    EXPECT_EQ(lock->errorMessage.get(), c.error);
    EXPECT_EQ(polkit.calls("CheckAuthorization"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceOwnerTest,
    testing::Values(OwnerCase{"NoReaderAuthorised", false, true, 1, std::nullopt},
                    OwnerCase{"NoFingersAuthorised", true, true, 1, std::nullopt},
                    OwnerCase{"Refused", false, false, 0,
                              std::string(BiometricLockView::genericFailure)}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Starts no mock, so neither fprintd nor polkit owns its name on the private bus.
TEST_F(SystemAuthTest, NoAuthenticationServiceIsAReadableFailure) {
    auto lock = lockScreen();
    EXPECT_EQ(lock->model().button.symbol, "lock.open.fill");

    lock->appear();
    ASSERT_TRUE(settled(*lock));

    EXPECT_EQ(unlocks_, 0);
    EXPECT_EQ(lock->errorMessage.get(), "The system's authentication service is not available.");
}

}  // namespace
}  // namespace tavrin
