/*
 * Shows alerts, share sheets and in-app browser windows over the app window, and reports what it
 * shows as JSON events. It keeps a stack of layers with the app window at the bottom. The
 * presenting methods find a parent window with parentOf, build the new window, push it as a layer,
 * emit an event and then show it. When a presented window is destroyed, its layer and those above
 * it leave the stack. Controllers look into the same stack to find what is presented on them, and
 * respond answers the topmost layer from code instead of by hand.
 */
#include "ports/gtk/presenter/GtkPresenter.h"

#include <algorithm>

#include "ports/gtk/presenter/InAppBrowser.h"
#include "ports/gtk/presenter/ShareDialog.h"

namespace tavrin::gtk {
namespace {

// The text field of one of our dialogs, if it has one.
GtkWidget* fieldOf(AdwMessageDialog* dialog) {
    // presentAlert puts a box here that holds the scrolled message and, for a prompt, the entry.
    // Only direct children are checked, which is enough because the entry sits right in the box.
    GtkWidget* content = adw_message_dialog_get_extra_child(dialog);
    for (GtkWidget* child = content ? gtk_widget_get_first_child(content) : nullptr; child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_EDITABLE(child))
            return child;
    }
    return nullptr;
}

}  // namespace

// The weak pointer on the window and the layer's Controller both hold the address of the window
// field, so a Layer must not move in memory. That is why the stack holds shared pointers and not
// the layers themselves.
struct GtkPresenter::Layer {
    GtkWindow* window = nullptr;  // cleared by GObject when the window goes
    std::shared_ptr<Controller> controller;
    // On the window, as long as it is presented.
    std::vector<linux::SignalConnection> connections;
};

// One presentation level: the app window or a window presented on it.
class GtkPresenter::Controller final : public ViewController {
public:
    // The stack owns the layers and they own their controllers, so a strong pointer back to the
    // stack would be a cycle that is never freed. The window is passed as the address of the
    // layer's field, so the controller sees it turn null when the window goes.
    Controller(std::weak_ptr<std::vector<std::shared_ptr<Layer>>> layers, GtkWindow** window)
        : layers_(std::move(layers)), window_(window) {}

    // The controller finds its own place in the stack and returns the one above. The result is
    // null for the topmost layer, for a controller no longer in the stack and once the stack
    // itself is gone.
    std::shared_ptr<ViewController> presentedViewController() const override {
        auto layers = layers_.lock();
        if (!layers)
            return nullptr;
        // Written as i + 1 < size because size() - 1 would wrap around to a huge number on an
        // empty stack.
        for (std::size_t i = 0; i + 1 < layers->size(); ++i) {
            if ((*layers)[i]->controller.get() == this)
                return (*layers)[i + 1]->controller;
        }
        return nullptr;
    }
    // The origin is always 0, 0, so this is the size of the window and not its place on the
    // screen. A window that is gone gives an empty Rect.
    Rect viewBounds() const override {
        if (!*window_)
            return {};
        return {0, 0, static_cast<double>(gtk_widget_get_width(GTK_WIDGET(*window_))),
                static_cast<double>(gtk_widget_get_height(GTK_WIDGET(*window_)))};
    }
    GtkWindow* window() const { return *window_; }

private:
    std::weak_ptr<std::vector<std::shared_ptr<Layer>>> layers_;
    GtkWindow** window_;
};

GtkPresenter::GtkPresenter() : layers_(std::make_shared<std::vector<std::shared_ptr<Layer>>>()) {}

// The windows and the overlay can outlive the presenter. A weak pointer left registered would make
// GObject write null into freed memory when they go.
GtkPresenter::~GtkPresenter() {
    if (toasts_)
        g_object_remove_weak_pointer(G_OBJECT(toasts_), reinterpret_cast<gpointer*>(&toasts_));
    for (auto& layer : *layers_) {
        if (layer->window)
            g_object_remove_weak_pointer(G_OBJECT(layer->window),
                                         reinterpret_cast<gpointer*>(&layer->window));
    }
}

void GtkPresenter::setWindow(GtkWindow* window) {
    window_ = window;
    // Only the first call creates the bottom layer; later ones change window_ alone.
    if (!layers_->empty())
        return;
    push(window, nullptr);
}

GtkPresenter::Layer& GtkPresenter::push(GtkWindow* window, GtkWidget*) {
    auto layer = std::make_shared<Layer>();
    layer->window = window;
    // Registered on the field inside the heap-allocated layer, so the address stays valid while
    // the stack grows.
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&layer->window));
    layer->controller = std::make_shared<Controller>(layers_, &layer->window);
    layers_->push_back(layer);
    // The bottom layer gets no destroy handler, so it stays in the stack after its window has
    // gone, with a null window.
    if (layers_->size() == 1)
        return *layer;
    // A closed presentation leaves the stack with everything presented on it.
    std::weak_ptr<Layer> weakLayer = layer;
    std::weak_ptr<std::vector<std::shared_ptr<Layer>>> weakLayers = layers_;
    // The layer owns this connection, so the handler holds the layer and the stack weakly; strong
    // pointers would keep the layer alive through its own handler.
    layer->connections.push_back(
        linux::connectSignal<void(GtkWidget*)>(window, "destroy", guard_, [weakLayer, weakLayers] {
            auto layers = weakLayers.lock();
            // Holding the layer here keeps it, and the connection this handler belongs to, alive
            // until the erase is done.
            auto gone = weakLayer.lock();
            if (!layers || !gone)
                return;
            auto at = std::find(layers->begin(), layers->end(), gone);
            // With app, A and B in the stack, destroying A leaves only app. The weak pointers come
            // off first because the erase can free the fields they point to. If the layer is not
            // found, the loop and the erase do nothing.
            for (auto it = at; it != layers->end(); ++it) {
                if ((*it)->window)
                    g_object_remove_weak_pointer(G_OBJECT((*it)->window),
                                                 reinterpret_cast<gpointer*>(&(*it)->window));
            }
            layers->erase(at, layers->end());
        }));
    return *layer;
}

void GtkPresenter::setToastOverlay(AdwToastOverlay* overlay) {
    // The old overlay is released before toasts_ changes, since its weak pointer is registered
    // under this same address and would later clear the new value. A null overlay just detaches.
    if (toasts_)
        g_object_remove_weak_pointer(G_OBJECT(toasts_), reinterpret_cast<gpointer*>(&toasts_));
    toasts_ = overlay;
    if (toasts_)
        g_object_add_weak_pointer(G_OBJECT(toasts_), reinterpret_cast<gpointer*>(&toasts_));
}

// The event goes out even when there is no overlay to show the toast on.
void GtkPresenter::say(const std::string& text) {
    emit({{"event", "toast"}, {"text", text}});
    if (toasts_)
        adw_toast_overlay_add_toast(toasts_, adw_toast_new(text.c_str()));
}

// There is at most one scene, and none before a window is set. It lists only the bottom
// controller; presented windows are reached from there through presentedViewController.
std::vector<Scene> GtkPresenter::connectedScenes() const {
    if (!window_ || layers_->empty())
        return {};
    Scene scene;
    scene.activationState =
        inFront_ ? SceneActivationState::foregroundActive : SceneActivationState::background;
    scene.windows.push_back(Window{true, layers_->front()->controller});
    return {scene};
}

// Returns false, with the dialog dropped and none of its handlers run, unless the app is in front.
bool GtkPresenter::presentOnTop(AlertDialog dialog) {
    auto scenes = connectedScenes();
    if (scenes.empty() || scenes.front().activationState != SceneActivationState::foregroundActive)
        return false;
    // Follows the chain to the topmost controller, so an alert raised while another is open is
    // stacked on that one.
    std::shared_ptr<ViewController> top = layers_->front()->controller;
    while (auto presented = top->presentedViewController())
        top = presented;
    presentAlert(*top, std::move(dialog));
    return true;
}

// Falls back to the app window when the controller is of another kind or its window has gone, so
// the result is null only if window_ is.
GtkWindow* GtkPresenter::parentOf(ViewController& from) const {
    if (auto* controller = dynamic_cast<Controller*>(&from); controller && controller->window())
        return controller->window();
    return window_;
}

void GtkPresenter::emit(const nlohmann::json& event) const {
    if (events_)
        events_(event);
}

void GtkPresenter::presentAlert(ViewController& from, AlertDialog dialog) {
    auto* parent = parentOf(from);
    if (!parent)
        return;
    auto* widget =
        adw_message_dialog_new(parent, dialog.title ? dialog.title->c_str() : nullptr, nullptr);
    // The message goes in a label of a fixed width that may break anywhere: a page's long word
    // would otherwise have the dialog measure the text over and over, for seconds. A long
    // message scrolls.
    auto* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    auto* message = gtk_label_new(dialog.message.c_str());
    gtk_label_set_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(message), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_width_chars(GTK_LABEL(message), messageWidthChars);
    gtk_label_set_max_width_chars(GTK_LABEL(message), messageWidthChars);
    gtk_label_set_justify(GTK_LABEL(message), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(message), TRUE);
    gtk_widget_set_name(message, "tavrin-dialog-message");
    auto* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    // A short message takes just the height it needs; past 320 pixels the dialog stops growing and
    // the text scrolls.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 320);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), message);
    gtk_box_append(GTK_BOX(content), scroller);
    GtkWidget* entry = nullptr;
    // The page's default text as given, and as the field holds it: a field holds at most 65,535
    // characters. Answered unchanged, the field gives back the page's text whole.
    auto given = std::make_shared<std::optional<std::pair<std::string, std::string>>>();
    if (dialog.textField) {
        entry = gtk_entry_new();
        // Read back after setting, since the field may have cut the text. A 70,000-character
        // default is held as 65,535; if the user leaves it alone, the comparison in the response
        // handler matches and the page receives all 70,000.
        gtk_editable_set_text(GTK_EDITABLE(entry), dialog.textField->c_str());
        *given = std::make_pair(*dialog.textField,
                                std::string(gtk_editable_get_text(GTK_EDITABLE(entry))));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_widget_set_name(entry, "tavrin-dialog-field");
        gtk_box_append(GTK_BOX(content), entry);
    }
    adw_message_dialog_set_extra_child(ADW_MESSAGE_DIALOG(widget), content);
    std::optional<std::string> closeResponse;
    std::optional<std::string> defaultResponse;
    for (std::size_t i = 0; i < dialog.actions.size(); ++i) {
        // The index serves as the response id: the response handler turns it back into a number,
        // and respond counts through the same ids.
        const auto id = std::to_string(i);
        const auto& action = dialog.actions[i];
        adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(widget), id.c_str(),
                                        action.title.c_str());
        // The first cancel action becomes the close response and the first other action the
        // default. For OK and Cancel that makes "0" the default and "1" the close response.
        if (action.style == AlertActionStyle::cancel) {
            closeResponse = closeResponse.value_or(id);
        } else {
            defaultResponse = defaultResponse.value_or(id);
        }
    }
    // Escape and the window's close button answer with the cancel action; a dialog without one
    // answers with its last action, so the page always gets its answer.
    if (!closeResponse && !dialog.actions.empty())
        closeResponse = std::to_string(dialog.actions.size() - 1);
    if (closeResponse)
        adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(widget), closeResponse->c_str());
    if (defaultResponse) {
        adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(widget),
                                                defaultResponse->c_str());
    }
    // dialog.actions is empty after this move, so the titles for the event below come from the
    // shared list, which also lives on in the handler.
    auto actions = std::make_shared<std::vector<AlertAction>>(std::move(dialog.actions));
    auto answered = linux::connectSignal<void(AdwMessageDialog*, const char*)>(
        widget, "response", guard_, [actions, entry, given](const char* response) {
            // Text that is not a number would read as 0, but a dialog with actions has a numeric
            // close response set above, and one without actions stops at the size check.
            const auto index = std::strtoul(response, nullptr, 10);
            if (index >= actions->size() || !(*actions)[index].handler)
                return;
            std::optional<std::string> text;
            // Without a field the handler receives no text at all, which differs from the empty
            // string of a field left blank.
            if (entry) {
                text = gtk_editable_get_text(GTK_EDITABLE(entry));
                if (*given && (*given)->second == *text)
                    text = (*given)->first;
            }
            // Taken out of the list before the list is cleared, so it can still be called. It runs
            // last, when a further response already finds nothing to call.
            auto handler = std::exchange((*actions)[index].handler, nullptr);
            // The dialog answers once: closing it after a response reports its close response
            // too, which must not answer again.
            for (auto& action : *actions)
                action.handler = nullptr;
            handler(std::move(text));
        });
    push(GTK_WINDOW(widget), widget).connections.push_back(std::move(answered));
    nlohmann::json event{{"event", "alert"}, {"message", dialog.message}};
    if (dialog.title)
        event["title"] = *dialog.title;
    event["buttons"] = nlohmann::json::array();
    for (const auto& action : *actions)
        event["buttons"].push_back(action.title);
    // Reports the page's text in full, not the possibly shortened text in the field.
    if (dialog.textField)
        event["field"] = *dialog.textField;
    emit(event);
    gtk_window_present(GTK_WINDOW(widget));
}

void GtkPresenter::presentShareSheet(ViewController& from, ShareSheet sheet) {
    auto* parent = parentOf(from);
    if (!parent)
        return;
    // The dialog may call back after the presenter is gone, so both callbacks check the guard
    // before they touch this.
    std::weak_ptr<int> guard = guard_;
    ShareDialog::Feedback feedback{[this, guard](const std::string& text) {
                                       if (!guard.expired())
                                           say(text);
                                   },
                                   [this, guard](const nlohmann::json& event) {
                                       if (!guard.expired())
                                           emit(event);
                                   }};
    auto* dialog = ShareDialog::create(parent, sheet, std::move(feedback));
    push(GTK_WINDOW(dialog), dialog);
    emit(ShareDialog::describe(sheet));
    gtk_window_present(GTK_WINDOW(dialog));
}

void GtkPresenter::presentInAppBrowser(ViewController& from, const Url& url) {
    auto* parent = parentOf(from);
    if (!parent)
        return;
    auto* window = InAppBrowser::create(parent, url);
    push(GTK_WINDOW(window), window);
    emit({{"event", "browser"}, {"url", url.text()}});
    gtk_window_present(GTK_WINDOW(window));
}

void GtkPresenter::openExternally(const Url& url) {
    // Sent before the launch, so it says that opening was requested, not that it worked.
    emit({{"event", "external"}, {"url", url.text()}});
    launchUri(url.text(), window_);
}

void GtkPresenter::launchUri(const std::string& uri, GtkWindow* parent,
                             std::function<void()> failed) {
    g_autoptr(GAppLaunchContext) context = nullptr;
    if (parent) {
        context = G_APP_LAUNCH_CONTEXT(
            gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(parent))));
    }
    // The outcome arrives after this method has returned, so the failure function is copied to the
    // heap. The callback takes ownership of it at once and frees it on success and failure alike.
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), context, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> onFailure(
                static_cast<std::function<void()>*>(data));
            if (g_app_info_launch_default_for_uri_finish(result, nullptr))
                return;
            // An empty function is allowed and means the caller does not want to hear about
            // failures.
            if (*onFailure)
                (*onFailure)();
        },
        new std::function<void()>(std::move(failed)));
}

bool GtkPresenter::respond(const std::string& label, const std::optional<std::string>& text) {
    // With fewer than two layers there is only the app window, which cannot be answered.
    if (layers_->size() < 2)
        return false;
    auto* window = layers_->back()->window;
    if (!window)
        return false;
    if (!ADW_IS_MESSAGE_DIALOG(window)) {
        // A window of its own (the in-app browser) only closes.
        if (label != "Close")
            return false;
        gtk_window_close(window);
        return true;
    }
    // Every dialog of ours names its responses "0", "1", ... in the order shown.
    auto* dialog = ADW_MESSAGE_DIALOG(window);
    // With OK and Cancel, "Cancel" misses "0" and matches "1", while an unknown label reaches "2",
    // which does not exist, and gives false. If two buttons share a label, the first one is used.
    for (int i = 0;; ++i) {
        const auto id = std::to_string(i);
        if (!adw_message_dialog_has_response(dialog, id.c_str()))
            return false;
        if (label != adw_message_dialog_get_response_label(dialog, id.c_str()))
            continue;
        // The text has to be in the field before the response is sent, because the response
        // handler reads it from there. It is ignored when the dialog has no field.
        if (auto* entry = fieldOf(dialog); text && entry)
            gtk_editable_set_text(GTK_EDITABLE(entry), text->c_str());
        adw_message_dialog_response(dialog, id.c_str());
        // Closing reports the close response as well, but by then the handlers are cleared and it
        // has no effect.
        gtk_window_close(window);
        return true;
    }
}

}  // namespace tavrin::gtk
