#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/base/MainLoop.h"
#include "src/base/Published.h"
#include "src/config/Color.h"
#include "src/platform/AuthContext.h"

namespace tavrin {

// The screen that keeps the app locked until the user proves who they are: biometrics when the
// device has them enrolled, else the device passcode.
class BiometricLockView : public std::enable_shared_from_this<BiometricLockView> {
public:
    enum class TextStyle { largeTitle, title3, subheadline, caption };
    enum class FontWeight { regular, bold };

    struct Text {
        std::string content;
        TextStyle style = TextStyle::subheadline;
        FontWeight weight = FontWeight::regular;
        Color color;
        double opacity = 1;
        friend bool operator==(const Text&, const Text&) = default;
    };

    // A circle with a symbol in the middle.
    struct Badge {
        double diameter = 0;
        Color fill;
        double fillOpacity = 1;
        std::string symbol;
        double symbolSize = 0;  // width and height
        Color symbolTint;
        friend bool operator==(const Badge&, const Badge&) = default;
    };

    // A symbol and a label side by side on a rounded rectangle.
    struct Button {
        std::string symbol;
        double symbolSpacing = 0;
        Text label;
        double horizontalPadding = 0;
        double verticalPadding = 0;
        Color background;
        double backgroundOpacity = 1;
        double cornerRadius = 0;
        bool continuousCorners = false;
        bool enabled = true;
        friend bool operator==(const Button&, const Button&) = default;
    };

    // One centred column, top to bottom: badge, heading with subheading, the error when there is
    // one, button; on a background that covers the whole window, so nothing of the app shows.
    struct Model {
        Color background;
        bool backgroundFillsWindow = true;
        double spacing = 0;  // between the column's items
        Badge badge;
        double headingSpacing = 0;  // between heading and subheading
        Text heading;
        Text subheading;
        std::optional<Text> error;
        double errorHorizontalPadding = 0;
        Button button;
        friend bool operator==(const Model&, const Model&) = default;
    };

    static constexpr Color white{255, 255, 255, 255};
    static constexpr Color black{0, 0, 0, 255};
    static constexpr Color systemRed{255, 59, 48, 255};
    static constexpr const char* reason = "Unlock the app";
    // Shown for a failure that came without an error.
    static constexpr const char* genericFailure = "Authentication failed";

    // makeContext is asked for a new context for every attempt and every icon lookup. onUnlocked
    // is called on the main thread after each successful attempt.
    static std::shared_ptr<BiometricLockView> create(MainLoop& loop, AuthContextFactory makeContext,
                                                     Color primaryColor,
                                                     std::function<void()> onUnlocked);
    BiometricLockView(const BiometricLockView&) = delete;
    BiometricLockView& operator=(const BiometricLockView&) = delete;

    // The screen came on: asks at once, without waiting for a tap.
    void appear() { authenticate(); }
    // Starts an attempt unless one is running. The outcome arrives on the main loop: success
    // unlocks, failure shows the system's description of it (as given, also when empty) or
    // genericFailure when the system gave no error.
    void authenticate();

    // "faceid" or "touchid" when biometrics can be evaluated, else "lock.open.fill".
    std::string biometricIcon() const;

    Model model() const;
    // The colour of the badge and the button; it follows the configuration in force.
    void setPrimaryColor(Color color) { primaryColor_ = color; }

    // The last failure's text; absent while an attempt runs and after a success.
    Published<std::optional<std::string>> errorMessage;
    Published<bool> isAuthenticating{false};

private:
    BiometricLockView(MainLoop& loop, AuthContextFactory makeContext, Color primaryColor,
                      std::function<void()> onUnlocked);
    void finish(bool success, std::optional<AuthError> error);

    MainLoop& loop_;
    AuthContextFactory makeContext_;
    Color primaryColor_;
    std::function<void()> onUnlocked_;
    // The running attempt's context, kept until its reply.
    std::unique_ptr<AuthContext> context_;
};

}  // namespace tavrin
