/*
 * Keeps a limited number of live web sessions, one per tab, and decides which one is shown and
 * reacts to the user. update() takes in a configuration, settles the lock and opens a first tab
 * through select(), which reuses a session or makes one. To make room, release() turns the least
 * recently used session into a snapshot from which its tab is rebuilt later. Until there is a
 * configuration and the lock is open, select() does nothing and navigate() keeps its address for a
 * later update(). The launch ends in finishLaunch(), through readiness, the deadline, the lock or
 * an unusable site.
 */
#include "src/shell/ShellStore.h"

#include <algorithm>

#include "src/base/Text.h"
#include "src/base/WeakCallback.h"
#include "src/shell/ShellTabs.h"

namespace tavrin {

std::shared_ptr<ShellStore> ShellStore::create(MainLoop& loop, UserDefaults& defaults,
                                               SessionFactory makeSession) {
    return std::make_shared<ShellStore>(loop, defaults, std::move(makeSession));
}

ShellStore::ShellStore(MainLoop& loop, UserDefaults& defaults, SessionFactory makeSession)
    : loop_(loop), defaults_(defaults), makeSession_(std::move(makeSession)) {}

std::vector<NavigationTab> ShellStore::tabs() const {
    return config_ ? ShellTabs::usable(*config_) : std::vector<NavigationTab>{};
}

void ShellStore::select(const std::string& key) {
    if (!config_ || !*unlocked)
        return;
    const auto root = ShellTabs::rootAddress(*config_);
    if (!root)
        return;
    const auto home = ShellTabs::home(*config_);
    // homeKey stands for the home tab's path; mapping it first gives both spellings the same
    // session, snapshot and place in usage_.
    const std::string target = key == ShellTabs::homeKey ? home : key;
    const NavigationPolicy policy(config_->targetUrl);

    // The home tab always opens the start page, not its own path.
    std::optional<Url> address = root;
    if (target != home) {
        auto current = tabs();
        auto tab = std::find_if(
            current.begin(), current.end(),
            [&target](const NavigationTab& candidate) { return candidate.path == target; });
        if (tab == current.end())
            return;
        address = policy.resolve(tab->path);
        if (!address)
            return;
    }

    // The first selection after launch or a change of site restores the remembered page.
    if (!sessions_.count(target) && !*active) {
        auto rememberedTab = defaults_.string(lastTabKeyPrefix + config_->targetUrl);
        if (rememberedTab == target) {
            if (auto rememberedUrl = defaults_.string(lastUrlKeyPrefix + config_->targetUrl)) {
                if (auto restored = policy.resolve(*rememberedUrl))
                    address = restored;
            }
        }
    }

    // Choosing the tab that is already shown scrolls it to the top and leaves its page as it is.
    if (*selected == target && *active) {
        const auto& view = (*active)->webView();
        view->evaluateJavaScript(scrollToTopScript);
        view->setContentOffset(0, 0, true);
        return;
    }

    // usage_ runs from least to most recently chosen and holds a key once: choosing a in [a, b, c]
    // gives [b, c, a], so release() would look at b first.
    std::erase(usage_, target);
    usage_.push_back(target);

    if (!sessions_.count(target)) {
        if (sessions_.size() >= maximumLiveSessions)
            release(target);
        std::optional<Snapshot> snapshot;
        if (auto found = snapshots_.find(target); found != snapshots_.end()) {
            // The snapshot is used up, since from here on the live session holds the newer state.
            // It takes precedence over the address worked out above.
            snapshot = std::move(found->second);
            snapshots_.erase(found);
        }
        auto session =
            snapshot ? makeSession_(*config_, snapshot->url, snapshot->state, snapshot->scroll)
                     : makeSession_(*config_, *address, std::nullopt, std::nullopt);
        // The store owns the session, so a strong reference back to the store would keep both
        // alive for good.
        session->onReady =
            weakCallback(weak_from_this(), [](ShellStore& self) { self.finishLaunch(); });
        session->onNativeNavigate =
            weakCallback(weak_from_this(),
                         [](ShellStore& self, const std::string& path) { self.navigate(path); });
        sessions_[target] = std::move(session);
    }

    if (*active)
        (*active)->setInteractive(false);
    selected = target;
    active = sessions_[target];
    (*active)->setInteractive(true);

    // Choosing another tab during the launch must not push a running deadline back.
    if (!*launchFinished && !launchDeadline_.pending()) {
        launchDeadline_ = loop_.schedule(
            launchDeadlineDelay,
            weakCallback(weak_from_this(), [](ShellStore& self) { self.finishLaunch(); }));
    }
}

void ShellStore::release(const std::string& targetKey) {
    // select() has already entered the target in usage_, so it is skipped here, as are keys
    // without a live session.
    auto victimKey = std::find_if(usage_.begin(), usage_.end(), [&](const std::string& key) {
        return key != targetKey && sessions_.count(key);
    });
    if (victimKey == usage_.end())
        return;
    const std::string key = *victimKey;
    // This pointer keeps the session alive after the erase, because its state is read for the
    // snapshot before dispose() ends it.
    auto victim = sessions_[key];
    sessions_.erase(key);
    // An address outside the site is not remembered: the tab starts afresh.
    auto url = Url::parse(*victim->currentURL);
    if (url && NavigationPolicy(config_->targetUrl).isInternal(*url)) {
        snapshots_[key] =
            Snapshot{*url, victim->webView()->interactionState(), victim->scrollPosition()};
        // Snapshots carry no recency: the first in the map's order goes, possibly the new one.
        if (snapshots_.size() > maximumSnapshots)
            snapshots_.erase(snapshots_.begin());
    }
    victim->dispose();
    std::erase(usage_, key);
}

bool ShellStore::siteChanged(const AppConfig& next) const {
    const NavigationPolicy previous(config_->targetUrl);
    const NavigationPolicy upcoming(next.targetUrl);
    if (!previous.base() || !upcoming.base())
        return true;
    return !NavigationPolicy(previous.base()->text()).isInternal(*upcoming.base());
}

void ShellStore::update(const AppConfig& next) {
    const bool hadConfig = config_.has_value();
    // This has to come before config_ is replaced, as siteChanged() compares the new configuration
    // with the old one.
    if (hadConfig && siteChanged(next)) {
        for (auto& [key, session] : sessions_)
            session->dispose();
        sessions_.clear();
        snapshots_.clear();
        usage_.clear();
        active = nullptr;
        selected = std::string(ShellTabs::homeKey);
    }

    if (!next.features.enableBiometrics) {
        unlocked = true;
    } else if (!hadConfig || !config_->features.enableBiometrics) {
        // Locks only when biometrics are newly required. A refresh with them already on keeps the
        // current state, so an unlocked user is not locked out by it.
        unlocked = false;
    }

    config_ = next;

    for (auto& [key, session] : sessions_) {
        session->setConfig(next);
        session->setInteractive(*unlocked && session == *active);
    }

    // The lock screen, or the message about an unusable site, replaces the splash.
    if (next.features.enableBiometrics && !*unlocked)
        return finishLaunch();
    if (!NavigationPolicy(next.targetUrl).base())
        return finishLaunch();

    if (!*active) {
        auto remembered = defaults_.string(lastTabKeyPrefix + next.targetUrl);
        auto current = tabs();
        bool known = remembered &&
                     std::any_of(current.begin(), current.end(),
                                 [&](const NavigationTab& tab) { return tab.path == *remembered; });
        select(known ? *remembered : std::string(ShellTabs::homeKey));
    }

    // Taken out before use, so that a later update() does not open it again. The early returns
    // above leave it waiting.
    if (auto pending = std::exchange(pendingNavigation_, std::nullopt))
        navigate(*pending);
}

void ShellStore::navigate(const std::string& address) {
    if (!config_ || !*unlocked) {
        // Only the latest address is kept; a new one replaces it.
        pendingNavigation_ = prefixGraphemes(address, pendingNavigationLimit);
        return;
    }
    auto resolved = NavigationPolicy(config_->targetUrl).resolve(address);
    if (!resolved)
        return;
    // The selected tab stays, whatever tab the address belongs to.
    if (*active)
        (*active)->navigate(resolved->text());
}

void ShellStore::background() {
    backgroundAt_ = loop_.now();
    for (auto& [key, session] : sessions_)
        session->setInteractive(false);
}

void ShellStore::rememberSelection() {
    if (!config_ || !*active)
        return;
    const auto& current = *(*active)->currentURL;
    auto url = Url::parse(current);
    if (!url || !NavigationPolicy(config_->targetUrl).isInternal(*url))
        return;
    // Both keys end in the configured address, so each address has its own memory. update() reads
    // the tab to choose what to select, and select() then reads the page.
    defaults_.setString(lastUrlKeyPrefix + config_->targetUrl, current);
    defaults_.setString(lastTabKeyPrefix + config_->targetUrl, *selected);
}

void ShellStore::foreground() {
    // An absence of exactly lockAfter does not lock yet. The time is cleared below, so a second
    // foreground() without a background() in between cannot lock.
    if (config_ && config_->features.enableBiometrics && backgroundAt_ &&
        loop_.now() - *backgroundAt_ > lockAfter) {
        unlocked = false;
    }
    if (*active)
        (*active)->setInteractive(*unlocked);
    backgroundAt_.reset();
}

void ShellStore::retry() {
    const auto current = *active;
    if (!current)
        return;
    std::vector<std::shared_ptr<WebSession>> restored{current};
    // When the active page's process has ended, other sessions with the same message are reloaded
    // too; after a different error only the active one is.
    if (current->error.get() == WebSession::processEndedMessage) {
        for (const auto& [key, session] : sessions_) {
            if (session != current && session->error.get() == WebSession::processEndedMessage)
                restored.push_back(session);
        }
    }
    // Collected first: what a reload sets off may change the live sessions.
    for (const auto& session : restored)
        session->reload();
}

void ShellStore::finishLaunch() {
    // May be called repeatedly: whichever trigger comes first ends the launch, and later calls
    // leave launchFinished alone.
    launchDeadline_.cancel();
    if (!*launchFinished)
        launchFinished = true;
}

}  // namespace tavrin
