#pragma once

#include <memory>
#include <vector>

#include "src/base/Url.h"
#include "src/platform/Presenter.h"

namespace tavrin {

// Showing native screens over the app: share sheets, the in-app browser and handing addresses to
// the system.
namespace NativePresentation {

// The controller to present from: the top of the presentation chain of the key window of the
// first foreground-active window scene; absent when there is none.
std::shared_ptr<ViewController> controller(const Presenter& presenter);

// Shows the share sheet with the items in order; nothing when there is no controller.
void share(Presenter& presenter, std::vector<ShareItem> items);

// Opens an address the system may handle: "https" in the in-app browser when a controller is
// there, everything else (and https without one) with the system; other addresses are ignored.
void open(Presenter& presenter, const Url& url);

}  // namespace NativePresentation
}  // namespace tavrin
