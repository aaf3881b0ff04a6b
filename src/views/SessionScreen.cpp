/*
 * Works out what a tab's screen shows and reacts to taps and page changes. The static model
 * computes a fresh picture from the session, store, configuration and connection, and changes none
 * of them. An instance holds the behaviour: it subscribes to its session's error and readiness,
 * and a new error or a page turning ready ends the launch through the store. The store is held
 * weakly, so its use is preceded by a lock and skipped once it is gone.
 */
#include "src/views/SessionScreen.h"

#include <map>

#include "src/base/Text.h"
#include "src/shell/NavigationPolicy.h"
#include "src/views/Contrast.h"

namespace tavrin {

std::string SessionScreen::symbol(const std::string& icon) {
    static const std::map<std::string, std::string> symbols = {
        {"home", "house"},
        {"house", "house"},
        {"cart", "cart"},
        {"shopping_cart", "cart"},
        {"bag", "cart"},
        {"person", "person"},
        {"profile", "person"},
        {"account", "person"},
        {"user", "person"},
        {"shop", "storefront"},
        {"store", "storefront"},
        {"storefront", "storefront"},
        {"orders", "shippingbox"},
        {"order", "shippingbox"},
        {"inventory", "shippingbox"},
        {"category", "square.grid.2x2"},
        {"grid_view", "square.grid.2x2"},
        {"grid", "square.grid.2x2"},
        {"favorite", "heart"},
        {"heart", "heart"},
        {"settings", "gearshape"},
        {"gear", "gearshape"},
        {"search", "magnifyingglass"},
        {"notifications", "bell"},
        {"bell", "bell"},
        {"blog", "newspaper"},
        {"article", "newspaper"},
        {"map", "map"},
        {"location", "map"},
    };
    // Lookup ignores case, so "Cart" and "cart" give the same symbol; the table's keys must
    // therefore stay lower case.
    auto found = symbols.find(lowercased(icon));
    return found == symbols.end() ? "circle" : found->second;
}

bool SessionScreen::navigationHidden(const std::string& currentURL,
                                     const std::vector<std::string>& hiddenNavPaths) {
    const auto current = NavigationPolicy::path(currentURL);
    for (const auto& hidden : hiddenNavPaths) {
        if (hidden.empty())
            continue;
        const auto path = NavigationPolicy::path(hidden);
        if (current == path)
            return true;
        // A hidden "/" hides the bar on the root page only.
        if (path == "/")
            continue;
        // The added slash keeps the match to whole path segments: a hidden "/cart" covers
        // "/cart/items" but not "/cartoon".
        if (current.starts_with(path + "/"))
            return true;
    }
    return false;
}

SessionScreen::Model SessionScreen::model(const WebSession& session, const ShellStore& store,
                                          const AppConfig& config, bool online) {
    Model model;
    model.primary = Color::hex(config.primaryColor);
    model.secondary = Color::hex(config.secondaryColor);
    model.foreground = Contrast::textOn(model.secondary);
    model.secondaryForeground = Contrast::faded(model.foreground, 0.6, model.secondary);
    model.accent = Contrast::readable(model.primary, model.secondary, Contrast::largeText);
    // Button labels on primary are bold enough for the lower measure.
    model.onPrimary = Contrast::readable(Contrast::white, model.primary, Contrast::largeText);
    const bool ready = *session.ready;
    const auto& error = session.error.get();
    // At most one of the three shows: an error wins over the cover, and the cover over the
    // progress bar. Before the launch has finished, a page that is neither ready nor failed gets
    // none of them.
    if (error) {
        model.errorPanel = ErrorPanel{online ? "exclamationmark.triangle" : "wifi.slash", *error};
    } else if (!ready && *store.launchFinished) {
        model.loadingCover = true;
    } else if (*session.loading && ready) {
        model.progressBar = *session.progress;
    }
    // Separate from the chain above, so the banner can accompany an error panel; it needs a ready
    // page because it speaks of available content.
    if (!online && ready)
        model.offlineBanner = offlineText;

    const auto tabs = store.tabs();
    model.tabBarShown = config.features.showBottomNav && !tabs.empty() &&
                        !navigationHidden(*session.currentURL, config.features.hiddenNavPaths);
    if (model.tabBarShown) {
        for (const auto& tab : tabs) {
            bool selected = *store.selected == tab.path;
            model.tabBar.push_back({tab.id(), tab.path, tab.label, symbol(tab.icon), selected,
                                    selected ? LabelTint::primary : LabelTint::secondaryLabel});
        }
    }
    return model;
}

SessionScreen::SessionScreen(std::shared_ptr<WebSession> session, std::shared_ptr<ShellStore> store,
                             AppConfig config, Haptics& haptics, const UserDefaults& defaults,
                             std::function<void()> offerPush)
    : session_(std::move(session)),
      store_(store),
      config_(std::move(config)),
      haptics_(haptics),
      defaults_(defaults),
      offerPush_(std::move(offerPush)) {
    // Observers react to changes only: a page already ready raises nothing again, and a value
    // assigned again unchanged is no change.
    errorObserver_ = session_->error.subscribe(
        [this, last = *session_->error](const std::optional<std::string>& error) mutable {
            // The last value is updated even when the error clears, so the same text coming back
            // after a clear counts as a new change.
            bool changed = error != last;
            last = error;
            if (!changed || !error)
                return;
            if (auto owner = store_.lock())
                owner->finishLaunch();
        });
    readyObserver_ = session_->ready.subscribe([this, last = *session_->ready](bool ready) mutable {
        bool changed = ready != last;
        last = ready;
        if (!changed || !ready)
            return;
        // The launch ends before the offer is raised; a page that stops being ready and recovers
        // can trigger both again.
        if (auto owner = store_.lock())
            owner->finishLaunch();
        // The flag is read when the page turns ready, so one stored since construction is
        // respected; an empty callback is skipped because calling it would throw.
        if (config_.features.enablePushNotifications &&
            defaults_.boolean("notification_prompted") != true && offerPush_) {
            offerPush_();
        }
    });
}

// The haptic comes first, so it is requested on each tap, even on the selected tab or after the
// store has gone.
void SessionScreen::tap(const NavigationTab& tab) {
    haptics_.selectionChanged();
    auto owner = store_.lock();
    if (!owner)
        return;
    // Tapping the selected tab scrolls to the top instead of selecting again; the script and the
    // native offset are both applied, and without a web view nothing moves.
    if (*owner->selected == tab.path) {
        if (const auto& view = session_->webView()) {
            view->evaluateJavaScript(ShellStore::scrollToTopScript);
            view->setContentOffset(0, 0, true);
        }
        return;
    }
    owner->select(tab.path);
}

}  // namespace tavrin
