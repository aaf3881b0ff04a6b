#pragma once

#include <memory>
#include <optional>
#include <string>

#include "src/app/AppOrientation.h"
#include "src/base/MainLoop.h"
#include "src/base/Published.h"
#include "src/networking/ApiService.h"
#include "src/platform/AssetCatalog.h"
#include "src/platform/AuthContext.h"
#include "src/platform/Haptics.h"
#include "src/platform/Orientation.h"
#include "src/platform/UserDefaults.h"
#include "src/services/PushNotificationService.h"
#include "src/shell/ShellStore.h"
#include "src/utils/NetworkMonitor.h"
#include "src/views/BiometricLockView.h"
#include "src/views/SessionScreen.h"
#include "src/views/SplashView.h"

namespace tavrin {

// The root screen: chooses between the lock, the not-set-up message, the selected tab's screen and
// the splash above it, and routes the app's life-cycle events, links and the notification offer.
class ContentView final : public std::enable_shared_from_this<ContentView> {
public:
    enum class ScenePhase { active, inactive, background };
    enum class MainLayer { lock, notSetUp, session, none };

    static constexpr const char* notSetUpMessage =
        "Configure a valid HTTPS website and rebuild this app.";
    static constexpr const char* promptedKey = "notification_prompted";

    struct Services {
        MainLoop& loop;
        std::shared_ptr<ApiService> api;
        std::shared_ptr<NetworkMonitor> network;
        std::shared_ptr<PushNotificationService> push;
        UserDefaults& defaults;
        AppOrientation& orientation;
        WindowScenes& scenes;
        Haptics& haptics;
        AuthContextFactory makeAuthContext;
        const AssetCatalog& assets;
        ShellStore::SessionFactory makeSession;
    };

    struct NotificationOffer {
        std::string title = "Stay up to date";
        std::string message = "Allow notifications for important updates from this app?";
        std::string allow = "Allow";
        std::string later = "Later";  // the cancel button
    };

    struct Model {
        Color background;
        // Text drawn straight on the background (the not-set-up message), readable on it.
        Color foreground;
        MainLayer main = MainLayer::none;
        std::optional<BiometricLockView::Model> lock;
        std::optional<std::string> message;  // with a "Retry" button
        std::optional<SessionScreen::Model> session;
        bool sessionTouchable = false;
        std::optional<SplashView::Model> splash;
        std::optional<NotificationOffer> notificationOffer;
    };

    static std::shared_ptr<ContentView> create(Services services);

    Model model() const;

    void appear();
    void setPhase(ScenePhase phase);
    // An address the system asks the app to open.
    void open(const Url& url);
    // A universal link: the continued browsing activity's page address, when it has one.
    void continueBrowsingActivity(const std::optional<Url>& webpageUrl);
    // "Retry" of the not-set-up message.
    void retry();
    void answerNotificationOffer(bool allow);

    const std::shared_ptr<ShellStore>& store() const { return store_; }
    // The controllers of the screens now shown, for taps; null while not shown or, for the
    // session screen, while it takes no touches (under the splash).
    SessionScreen* sessionScreen() const;
    BiometricLockView* lockView() const { return lockView_.get(); }

    Published<bool> offerPush{false};

    explicit ContentView(Services services);

private:
    void observe();
    void unlock();
    void applyConfiguration(const AppConfig& config);
    void refreshScreens();
    bool locked() const;

    Services services_;
    std::shared_ptr<ShellStore> store_;
    ScenePhase phase_ = ScenePhase::inactive;
    std::optional<AppConfig> applied_;
    bool lastConnected_ = true;
    std::unique_ptr<SessionScreen> sessionScreen_;
    std::shared_ptr<BiometricLockView> lockView_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace tavrin
