/*
 * Models the chain of presented screens and records what was presented. A controller owns the
 * screen above it and points back weakly to the one below, so the two do not keep each other
 * alive. push() links a new screen onto the chain, and the presenter also keeps it in its own
 * lists, so a test can still inspect it after dismissal.
 */
#include "ports/sim/SimPresenter.h"

#include <algorithm>

namespace tavrin::sim {

void SimViewController::present(std::shared_ptr<SimViewController> controller) {
    if (presented_)
        presented_->dismiss();
    presented_ = std::move(controller);
    if (presented_) {
        // weak_from_this() is empty unless a shared pointer owns this controller, and dismiss()
        // then finds no way back to clear the link.
        presented_->presenting_ = weak_from_this();
        // Clears the mark of an earlier dismissal, so the same controller can be presented again.
        presented_->dismissed_ = false;
    }
}

void SimViewController::dismiss() {
    // The controller below may hold another screen by now, so its link is cleared only if it still
    // points here.
    if (auto from = presenting_.lock(); from && from->presented_.get() == this)
        from->presented_.reset();
    presenting_.reset();
    // Everything above goes with it.
    for (auto* above = this; above; above = above->presented_.get())
        above->dismissed_ = true;
}

std::shared_ptr<SimViewController> SimPresenter::push(ViewController& from) {
    // A controller presents one screen at a time. The callers still record a refused request, with
    // a null controller.
    if (from.presentedViewController())
        return nullptr;
    auto screen = std::make_shared<SimViewController>(from.viewBounds());
    // A controller of another kind cannot hold the chain; the screen then stands alone.
    if (auto* sim = dynamic_cast<SimViewController*>(&from))
        sim->present(screen);
    pushed_.push_back(screen);
    return screen;
}

void SimPresenter::presentShareSheet(ViewController& from, ShareSheet sheet) {
    PresentedShareSheet record;
    // A plain address, which does not keep the presenting controller alive.
    record.from = &from;
    record.controller = push(from);
    record.sheet = std::move(sheet);
    shareSheets_.push_back(std::move(record));
}

void SimPresenter::presentInAppBrowser(ViewController& from, const Url& url) {
    PresentedInAppBrowser record;
    record.from = &from;
    record.controller = push(from);
    record.url = url;
    inAppBrowsers_.push_back(std::move(record));
}

void SimPresenter::presentAlert(ViewController& from, AlertDialog dialog) {
    PresentedAlert record;
    record.from = &from;
    record.controller = push(from);
    record.dialog = std::move(dialog);
    alerts_.push_back(std::move(record));
}

std::shared_ptr<SimViewController> SimPresenter::useSingleWindow(Rect bounds) {
    auto root = std::make_shared<SimViewController>(bounds);
    Scene scene;
    scene.windows.push_back(Window{true, root});
    // Replaces every earlier scene, leaving one scene with one window.
    scenes_ = {std::move(scene)};
    return root;
}

bool SimPresenter::dismissTop() {
    // Newest first, skipping screens already dismissed, which stay in the list. With B shown over
    // A, the first call dismisses B and the second A.
    for (auto it = pushed_.rbegin(); it != pushed_.rend(); ++it) {
        if ((*it)->isShown()) {
            (*it)->dismiss();
            return true;
        }
    }
    return false;
}

bool SimPresenter::tapAlertAction(const std::string& title, std::optional<std::string> fieldText) {
    if (alerts_.empty())
        return false;
    // Only the newest alert can be tapped, even if an older one is still shown.
    const auto& alert = alerts_.back();
    if (!alert.controller || !alert.controller->isShown())
        return false;
    const auto& actions = alert.dialog.actions;
    auto action = std::find_if(actions.begin(), actions.end(),
                               [&title](const AlertAction& a) { return a.title == title; });
    if (action == actions.end())
        return false;
    std::optional<std::string> text;
    // Without a text field the handler gets no text, whatever was passed. With one, the given text
    // wins over the dialog's own.
    if (alert.dialog.textField)
        text = fieldText ? std::move(fieldText) : alert.dialog.textField;
    // The handler may present again and grow alerts_; keep it safe from that.
    auto handler = action->handler;
    // Dismissed before the handler runs, so the handler can present from the same controller;
    // push() would refuse while the alert is up.
    alert.controller->dismiss();
    if (handler)
        handler(std::move(text));
    return true;
}

const SimPresenter::PresentedAlert* SimPresenter::lastAlert() const {
    return alerts_.empty() ? nullptr : &alerts_.back();
}

std::vector<Url> SimPresenter::inAppBrowserUrls() const {
    std::vector<Url> urls;
    for (const auto& browser : inAppBrowsers_)
        urls.push_back(browser.url);
    return urls;
}

}  // namespace tavrin::sim
