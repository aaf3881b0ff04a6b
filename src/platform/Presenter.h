#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/base/Url.h"

namespace tavrin {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A screen that can present others: the platform's view controller.
class ViewController {
public:
    virtual ~ViewController() = default;
    // The controller this one presents, absent when it presents nothing.
    virtual std::shared_ptr<ViewController> presentedViewController() const = 0;
    virtual Rect viewBounds() const = 0;
};

enum class SceneActivationState { foregroundActive, foregroundInactive, background, unattached };

struct Window {
    bool isKeyWindow = false;
    std::shared_ptr<ViewController> rootViewController;
};

struct Scene {
    bool isWindowScene = true;
    SceneActivationState activationState = SceneActivationState::foregroundActive;
    std::vector<Window> windows;
};

// Something to share: a text, an address or a file.
using ShareItem = std::variant<std::string, Url, std::filesystem::path>;

struct ShareSheet {
    std::vector<ShareItem> items;
    // Where the popover points, in the presenting controller's view, on devices that show the
    // sheet as a popover; absent elsewhere.
    std::optional<Rect> popoverSourceRect;
};

enum class AlertActionStyle { defaultStyle, cancel };

struct AlertAction {
    std::string title;
    AlertActionStyle style = AlertActionStyle::defaultStyle;
    // Receives the text field's current text (absent when the dialog has no field).
    std::function<void(std::optional<std::string> fieldText)> handler;
};

struct AlertDialog {
    std::optional<std::string> title;
    std::string message;
    // A dialog with one text field starting with this text; absent: no field.
    std::optional<std::string> textField;
    std::vector<AlertAction> actions;
};

// The platform's screens as far as the shell presents on them, on the main thread.
class Presenter {
public:
    virtual ~Presenter() = default;

    virtual std::vector<Scene> connectedScenes() const = 0;
    // Whether share sheets show as popovers (tablets) and need an anchor.
    virtual bool shareSheetIsPopover() const = 0;

    virtual void presentShareSheet(ViewController& from, ShareSheet sheet) = 0;
    virtual void presentInAppBrowser(ViewController& from, const Url& url) = 0;
    virtual void presentAlert(ViewController& from, AlertDialog dialog) = 0;
    // Hands the address to the system, which opens it with whatever app handles it.
    virtual void openExternally(const Url& url) = 0;
};

}  // namespace tavrin
