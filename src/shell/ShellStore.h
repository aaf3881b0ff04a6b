#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/MainLoop.h"
#include "src/base/Published.h"
#include "src/config/AppConfig.h"
#include "src/platform/UserDefaults.h"
#include "src/shell/WebSession.h"

namespace tavrin {

// What a released session leaves behind, to rebuild it when its tab is selected again.
struct Snapshot {
    Url url;
    std::optional<InteractionState> state;
    ScrollPosition scroll;
};

// The shell around the web content: the usable tabs, the selected one and its session, the live
// sessions (at most three) and the snapshots of released ones (at most five), the remembered tab
// and page per site, the launch phase and the lock.
class ShellStore final : public std::enable_shared_from_this<ShellStore> {
public:
    using SessionFactory = std::function<std::shared_ptr<WebSession>(
        const AppConfig& config, const Url& url, std::optional<InteractionState> interactionState,
        std::optional<ScrollPosition> scroll)>;

    static constexpr std::size_t maximumLiveSessions = 3;
    static constexpr std::size_t maximumSnapshots = 5;
    static constexpr std::size_t pendingNavigationLimit = 4096;
    static constexpr std::chrono::seconds launchDeadlineDelay{20};
    static constexpr std::chrono::seconds lockAfter{30};
    static constexpr const char* lastUrlKeyPrefix = "native_last_url_";
    static constexpr const char* lastTabKeyPrefix = "native_last_tab_";
    static constexpr const char* scrollToTopScript =
        "window.dispatchEvent(new Event('tavrin:scrollToTop'))";

    static std::shared_ptr<ShellStore> create(MainLoop& loop, UserDefaults& defaults,
                                              SessionFactory makeSession);

    Published<std::shared_ptr<WebSession>> active;
    Published<std::string> selected{"home"};
    Published<bool> launchFinished{false};
    // Set to true by the root screen when the biometric lock is passed.
    Published<bool> unlocked{false};

    const std::optional<AppConfig>& config() const { return config_; }
    std::vector<NavigationTab> tabs() const;

    void update(const AppConfig& config);
    void select(const std::string& key);
    void navigate(const std::string& address);
    void background();
    void rememberSelection();
    void foreground();
    void finishLaunch();
    // Retry on the active tab's error panel: reloads its page. When its web content process
    // ended, every live tab still showing that error lost its page with it (they share the
    // process) and is restored too, so one Retry brings them all back.
    void retry();

    // For the screens and tests: the live sessions, selection order and snapshots.
    const std::map<std::string, std::shared_ptr<WebSession>>& sessions() const { return sessions_; }
    const std::vector<std::string>& usage() const { return usage_; }
    const std::map<std::string, Snapshot>& snapshots() const { return snapshots_; }
    const std::optional<std::string>& pendingNavigation() const { return pendingNavigation_; }

    ShellStore(MainLoop& loop, UserDefaults& defaults, SessionFactory makeSession);

private:
    void release(const std::string& targetKey);
    bool siteChanged(const AppConfig& next) const;

    MainLoop& loop_;
    UserDefaults& defaults_;
    SessionFactory makeSession_;
    std::optional<AppConfig> config_;
    std::map<std::string, std::shared_ptr<WebSession>> sessions_;
    std::vector<std::string> usage_;
    std::map<std::string, Snapshot> snapshots_;
    std::optional<std::string> pendingNavigation_;
    std::optional<MainLoop::TimePoint> backgroundAt_;
    TimerHandle launchDeadline_;
};

}  // namespace tavrin
