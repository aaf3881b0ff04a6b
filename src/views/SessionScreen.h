#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/Published.h"
#include "src/config/AppConfig.h"
#include "src/config/Color.h"
#include "src/platform/Haptics.h"
#include "src/platform/UserDefaults.h"
#include "src/shell/ShellStore.h"
#include "src/shell/WebSession.h"

namespace tavrin {

// One tab's screen: the page, its progress bar, loading cover, error panel, offline banner and the
// bottom navigation bar.
class SessionScreen {
public:
    enum class LabelTint { primary, secondaryLabel };

    struct TabButton {
        std::string id;
        std::string path;
        std::string label;
        std::string symbol;
        bool selected = false;
        LabelTint tint = LabelTint::secondaryLabel;
    };

    struct ErrorPanel {
        std::string symbol;  // "wifi.slash" offline, else "exclamationmark.triangle"
        std::string text;
        std::string retryTitle = "Retry";
    };

    struct Model {
        Color primary;
        Color secondary;
        // What the screen draws over the configured colours, readable whatever the system's
        // style: text and symbols on the secondary colour (the error panel, the banner), the
        // unselected tabs' labels (the secondary label colour), the selected tab's label and the
        // spinner (primary, unless it does not stand out from secondary), and labels on primary.
        Color foreground;
        Color secondaryForeground;
        Color accent;
        Color onPrimary;
        std::optional<double> progressBar;  // the value, while the bar shows
        bool loadingCover = false;
        std::optional<ErrorPanel> errorPanel;
        std::optional<std::string> offlineBanner;
        // Empty while the bar is hidden.
        std::vector<TabButton> tabBar;
        bool tabBarShown = false;
    };

    static constexpr const char* offlineText = "You're offline. Showing available content.";

    static Model model(const WebSession& session, const ShellStore& store, const AppConfig& config,
                       bool online);
    // The platform symbol for a tab's icon keyword; "circle" for anything unknown.
    static std::string symbol(const std::string& icon);
    // Whether the bar hides on the page at currentURL.
    static bool navigationHidden(const std::string& currentURL,
                                 const std::vector<std::string>& hiddenNavPaths);

    // The screen's behaviour for one session: tab taps and the change observers that end the
    // launch and raise the notification offer. Rebuilt whenever the active session changes.
    SessionScreen(std::shared_ptr<WebSession> session, std::shared_ptr<ShellStore> store,
                  AppConfig config, Haptics& haptics, const UserDefaults& defaults,
                  std::function<void()> offerPush);
    // Its observers refer to it: it stays where it was built.
    SessionScreen(const SessionScreen&) = delete;
    SessionScreen& operator=(const SessionScreen&) = delete;

    void tap(const NavigationTab& tab);
    const std::shared_ptr<WebSession>& session() const { return session_; }

private:
    std::shared_ptr<WebSession> session_;
    std::weak_ptr<ShellStore> store_;
    AppConfig config_;
    Haptics& haptics_;
    const UserDefaults& defaults_;
    std::function<void()> offerPush_;
    Subscription errorObserver_;
    Subscription readyObserver_;
};

}  // namespace tavrin
