#include "src/shell/NativePresentation.h"

#include <utility>

#include "src/shell/NavigationPolicy.h"

namespace tavrin::NativePresentation {

std::shared_ptr<ViewController> controller(const Presenter& presenter) {
    for (const auto& scene : presenter.connectedScenes()) {
        if (!scene.isWindowScene || scene.activationState != SceneActivationState::foregroundActive)
            continue;
        // Only the first active scene counts, even when it has no usable window.
        for (const auto& window : scene.windows) {
            if (!window.isKeyWindow)
                continue;
            auto top = window.rootViewController;
            if (!top)
                return nullptr;
            while (auto presented = top->presentedViewController())
                top = std::move(presented);
            return top;
        }
        return nullptr;
    }
    return nullptr;
}

void share(Presenter& presenter, std::vector<ShareItem> items) {
    auto from = controller(presenter);
    if (!from)
        return;
    ShareSheet sheet{std::move(items), std::nullopt};
    if (presenter.shareSheetIsPopover()) {
        // A popover needs an anchor; the middle of the screen is right for any layout.
        const Rect bounds = from->viewBounds();
        sheet.popoverSourceRect =
            Rect{bounds.x + bounds.width / 2, bounds.y + bounds.height / 2, 1, 1};
    }
    presenter.presentShareSheet(*from, std::move(sheet));
}

void open(Presenter& presenter, const Url& url) {
    if (!NavigationPolicy::externalAllowed(url))
        return;
    // Only the scheme as written counts: the in-app browser takes "https" alone.
    if (url.scheme() == "https") {
        if (auto from = controller(presenter)) {
            presenter.presentInAppBrowser(*from, url);
            return;
        }
    }
    presenter.openExternally(url);
}

}  // namespace tavrin::NativePresentation
