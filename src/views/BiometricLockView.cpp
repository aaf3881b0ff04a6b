/*
 * Runs the unlock attempts and describes the lock screen as plain data. authenticate starts an
 * attempt with the system, the reply is posted to the main loop, and finish ends the attempt by
 * either calling the unlock callback or publishing an error text. model builds a snapshot from the
 * two published values and the colour, so it has to be taken again after a change.
 */
#include "src/views/BiometricLockView.h"

#include "src/base/WeakCallback.h"
#include "src/views/Contrast.h"

namespace tavrin {

// The object must be owned by a shared_ptr, since authenticate relies on weak_from_this. The
// constructor is private, which rules out make_shared here.
std::shared_ptr<BiometricLockView> BiometricLockView::create(MainLoop& loop,
                                                             AuthContextFactory makeContext,
                                                             Color primaryColor,
                                                             std::function<void()> onUnlocked) {
    return std::shared_ptr<BiometricLockView>(
        new BiometricLockView(loop, std::move(makeContext), primaryColor, std::move(onUnlocked)));
}

BiometricLockView::BiometricLockView(MainLoop& loop, AuthContextFactory makeContext,
                                     Color primaryColor, std::function<void()> onUnlocked)
    : loop_(loop),
      makeContext_(std::move(makeContext)),
      primaryColor_(primaryColor),
      onUnlocked_(std::move(onUnlocked)) {}

void BiometricLockView::authenticate() {
    if (*isAuthenticating)
        return;
    // Set before the system is asked, so a second tap during the attempt returns at the check
    // above.
    isAuthenticating = true;
    errorMessage = std::nullopt;

    // A fresh context each time: a used one would keep its earlier outcome.
    context_ = makeContext_ ? makeContext_() : nullptr;
    // Without a context the attempt fails at once, inside this call, and shows genericFailure.
    if (!context_) {
        finish(false, std::nullopt);
        return;
    }
    const auto policy =
        context_->canEvaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics)
            ? AuthPolicy::deviceOwnerAuthenticationWithBiometrics
            : AuthPolicy::deviceOwnerAuthentication;
    // The reply may come after this view is gone, so the handler holds it weakly and captures the
    // loop by itself instead of reaching it through the view.
    std::weak_ptr<BiometricLockView> weak = weak_from_this();
    MainLoop& loop = loop_;
    context_->evaluatePolicy(
        policy, reason, [weak, &loop](bool success, std::optional<AuthError> error) {
            loop.post(weakCallback(
                weak, [success, error = std::move(error)](BiometricLockView& self) mutable {
                    self.finish(success, std::move(error));
                }));
        });
}

void BiometricLockView::finish(bool success, std::optional<AuthError> error) {
    // The attempt is closed before the callback runs. The callback may make the owner drop this
    // view, as ContentView does on unlocking, so no member is used after it.
    context_.reset();
    isAuthenticating = false;
    if (success) {
        if (onUnlocked_)
            onUnlocked_();
        return;
    }
    errorMessage = error ? std::move(error->localizedDescription) : std::string(genericFailure);
}

std::string BiometricLockView::biometricIcon() const {
    // Each call makes a new context, and so does each model built. This context only answers what
    // the device offers; it is not the one of a running attempt.
    auto context = makeContext_ ? makeContext_() : nullptr;
    if (!context ||
        !context->canEvaluatePolicy(AuthPolicy::deviceOwnerAuthenticationWithBiometrics))
        return "lock.open.fill";
    return context->biometryType() == BiometryType::faceID ? "faceid" : "touchid";
}

BiometricLockView::Model BiometricLockView::model() const {
    const bool busy = *isAuthenticating;
    Model model;
    model.background = black;
    model.spacing = 32;
    model.badge = {110, primaryColor_, 0.15, "lock.fill", 48, primaryColor_};
    model.headingSpacing = 8;
    model.heading = {"Authentication Required", TextStyle::title3, FontWeight::bold, white, 1};
    model.subheading = {"Verify your identity to continue", TextStyle::subheadline,
                        FontWeight::regular, white, 0.6};
    // The first star reads the published value, the second the text inside the optional.
    if (errorMessage->has_value())
        model.error =
            Text{**errorMessage, TextStyle::caption, FontWeight::regular, systemRed, 0.85};
    model.errorHorizontalPadding = 32;
    model.button.symbol = biometricIcon();
    model.button.symbolSpacing = 10;
    // White, unless the configured colour is too light for it.
    model.button.label = {busy ? "Verifying\u2026" : "Unlock", TextStyle::subheadline,
                          FontWeight::bold,
                          Contrast::readable(white, primaryColor_, Contrast::largeText), 1};
    model.button.horizontalPadding = 40;
    model.button.verticalPadding = 14;
    model.button.background = primaryColor_;
    // During an attempt the button reads "Verifying…", is drawn at half opacity and is disabled;
    // authenticate itself also refuses a second start.
    model.button.backgroundOpacity = busy ? 0.5 : 1;
    model.button.cornerRadius = 10;
    model.button.continuousCorners = true;
    model.button.enabled = !busy;
    return model;
}

}  // namespace tavrin
