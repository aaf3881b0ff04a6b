#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/Presenter.h"

namespace tavrin::sim {

// A screen in the simulation. Presenting on it makes another controller its presented one;
// dismissing takes that one away, with everything it presents in turn.
class SimViewController final : public ViewController,
                                public std::enable_shared_from_this<SimViewController> {
public:
    explicit SimViewController(Rect bounds = {0, 0, 390, 844}) : bounds_(bounds) {}

    std::shared_ptr<ViewController> presentedViewController() const override { return presented_; }
    Rect viewBounds() const override { return bounds_; }

    void setBounds(Rect bounds) { bounds_ = bounds; }
    const std::shared_ptr<SimViewController>& presented() const { return presented_; }
    // The controller presenting this one; absent for a root or a dismissed controller.
    std::shared_ptr<SimViewController> presenting() const { return presenting_.lock(); }

    // Puts controller on top of this one, replacing whatever this one presented.
    void present(std::shared_ptr<SimViewController> controller);
    // Takes this controller (and what it presents) off its presenting controller.
    void dismiss();
    // False once this controller, or one below it, was dismissed.
    bool isShown() const { return !dismissed_; }

private:
    Rect bounds_;
    std::shared_ptr<SimViewController> presented_;
    std::weak_ptr<SimViewController> presenting_;
    bool dismissed_ = false;
};

// A scriptable screen set: the test arranges scenes, windows and controllers, and reads back
// everything the shell presented and from where. Presenting from a controller that already
// presents something is refused, as on the device; the attempt is recorded with shown false.
class SimPresenter final : public Presenter {
public:
    struct Presentation {
        // For identity only: the controller the shell presented from.
        const ViewController* from = nullptr;
        // Stands for the presented screen; absent when the presentation was refused.
        std::shared_ptr<SimViewController> controller;
        bool shown() const { return controller != nullptr; }
    };
    struct PresentedShareSheet : Presentation {
        ShareSheet sheet;
    };
    struct PresentedInAppBrowser : Presentation {
        Url url;
    };
    struct PresentedAlert : Presentation {
        AlertDialog dialog;
    };

    std::vector<Scene> connectedScenes() const override { return scenes_; }
    bool shareSheetIsPopover() const override { return popover_; }
    void presentShareSheet(ViewController& from, ShareSheet sheet) override;
    void presentInAppBrowser(ViewController& from, const Url& url) override;
    void presentAlert(ViewController& from, AlertDialog dialog) override;
    void openExternally(const Url& url) override { externalOpens_.push_back(url); }

    // One foreground-active window scene with one key window whose root controller has the
    // given bounds; returns the root.
    std::shared_ptr<SimViewController> useSingleWindow(Rect bounds = {0, 0, 390, 844});
    void setScenes(std::vector<Scene> scenes) { scenes_ = std::move(scenes); }
    std::vector<Scene>& scenes() { return scenes_; }
    void setShareSheetIsPopover(bool popover) { popover_ = popover; }

    // Dismisses the most recently presented screen that is still shown; false when none is.
    bool dismissTop();
    // Taps the action with this title on the latest alert, which must still be shown: dismisses
    // the alert, then runs the action's handler with the field's text (fieldText, or the text the
    // field started with when fieldText is absent; absent for a dialog without a field).
    // False when there is no such alert or action.
    bool tapAlertAction(const std::string& title,
                        std::optional<std::string> fieldText = std::nullopt);

    // The latest alert presented, shown or not; null when there was none.
    const PresentedAlert* lastAlert() const;
    const std::vector<PresentedAlert>& alerts() const { return alerts_; }
    const std::vector<PresentedShareSheet>& shareSheets() const { return shareSheets_; }
    const std::vector<PresentedInAppBrowser>& inAppBrowsers() const { return inAppBrowsers_; }
    std::vector<Url> inAppBrowserUrls() const;
    const std::vector<Url>& externalOpens() const { return externalOpens_; }

private:
    // Puts a new controller on top of from; null when from already presents something.
    std::shared_ptr<SimViewController> push(ViewController& from);

    std::vector<Scene> scenes_;
    bool popover_ = false;
    std::vector<PresentedShareSheet> shareSheets_;
    std::vector<PresentedInAppBrowser> inAppBrowsers_;
    std::vector<PresentedAlert> alerts_;
    std::vector<Url> externalOpens_;
    // Every controller this presenter put on screen, in order.
    std::vector<std::shared_ptr<SimViewController>> pushed_;
};

}  // namespace tavrin::sim
