#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ports/gtk/widgets/GtkSupport.h"
#include "src/platform/Presenter.h"

namespace tavrin::gtk {

// The shell's presentations on the app window: script dialogs and the share sheet as libadwaita
// message dialogs, the in-app browser as a window of its own, and hand-off of addresses to the
// system's default handlers. Main thread only.
class GtkPresenter final : public Presenter {
public:
    // Receives one event per presentation, for scripted runs.
    using EventSink = std::function<void(const nlohmann::json&)>;

    // A dialog's message wraps at this width, in characters.
    static constexpr int messageWidthChars = 40;

    GtkPresenter();
    ~GtkPresenter() override;
    GtkPresenter(const GtkPresenter&) = delete;
    GtkPresenter& operator=(const GtkPresenter&) = delete;

    // The app window, once it exists; presentations need it.
    void setWindow(GtkWindow* window);
    // Whether the window is on screen (not hidden or minimised): only then is it in front.
    void setWindowInFront(bool inFront) { inFront_ = inFront; }
    void setEventSink(EventSink sink) { events_ = std::move(sink); }
    // Where short messages about finished actions show: the app window's toast overlay.
    void setToastOverlay(AdwToastOverlay* overlay);
    // Shows text briefly over the app window (and reports it as an event).
    void say(const std::string& text);

    // Presents dialog on the top-most controller; false when no window is in front.
    bool presentOnTop(AlertDialog dialog);
    // Answers the top-most open dialog with the response whose label is label, after putting
    // text into its text field when given. False when no open dialog has such a response.
    bool respond(const std::string& label, const std::optional<std::string>& text = std::nullopt);

    std::vector<Scene> connectedScenes() const override;
    bool shareSheetIsPopover() const override { return false; }
    void presentShareSheet(ViewController& from, ShareSheet sheet) override;
    void presentInAppBrowser(ViewController& from, const Url& url) override;
    void presentAlert(ViewController& from, AlertDialog dialog) override;
    void openExternally(const Url& url) override;

    // Hands an address (a file:// address included) to the desktop's default handler; failed
    // runs on the main thread when no handler took it.
    static void launchUri(const std::string& uri, GtkWindow* parent,
                          std::function<void()> failed = {});

    struct Layer;
    class Controller;

private:
    GtkWindow* parentOf(ViewController& from) const;
    Layer& push(GtkWindow* window, GtkWidget* dialog);
    void emit(const nlohmann::json& event) const;

    std::shared_ptr<int> guard_ = std::make_shared<int>();
    GtkWindow* window_ = nullptr;
    AdwToastOverlay* toasts_ = nullptr;  // cleared by GObject when the overlay goes
    bool inFront_ = true;
    EventSink events_;
    // The app window's controller first, then every presentation still open, bottom to top.
    std::shared_ptr<std::vector<std::shared_ptr<Layer>>> layers_;
};

}  // namespace tavrin::gtk
