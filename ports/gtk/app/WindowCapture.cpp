/*
 * Saves the app window as a PNG, either at once through save() or, through whenDrawn(), after the
 * window has settled. The delayed path runs waitUntilShown(), which polls until the window is
 * mapped and has a size, then capturePage() if the page is wanted, then finish(), which calls
 * save() and hands the outcome to done_. The callbacks between these steps hold the capture
 * weakly, so the caller must keep the returned pointer until done_ has run.
 */
#include "ports/gtk/app/WindowCapture.h"

#include <webkit/webkit.h>

#include "ports/gtk/widgets/GtkWebViewWidget.h"
#include "src/base/WeakCallback.h"

namespace tavrin::gtk {

std::optional<WindowCapture::Picture> WindowCapture::save(const RootWindow& window,
                                                          const std::filesystem::path& file,
                                                          std::string& error) {
    auto* widget = GTK_WIDGET(window.window());
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    auto* renderer = gtk_native_get_renderer(GTK_NATIVE(widget));
    // A window that was never realized has no renderer, and one that was never laid out has no
    // size.
    if (width <= 0 || height <= 0 || !renderer) {
        error = "the window was never drawn";
        return std::nullopt;
    }
    g_autoptr(GdkPaintable) paintable = gtk_widget_paintable_new(widget);
    auto* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    // This call consumes the snapshot, so it needs no release of its own; the node is null when
    // the widget added nothing to it.
    g_autoptr(GskRenderNode) node = gtk_snapshot_free_to_node(snapshot);
    g_clear_object(&paintable);
    if (!node) {
        error = "the window drew nothing";
        return std::nullopt;
    }
    // The bounds fix the picture's size to the widget's: a window 800 by 600 gives a PNG of 800 by
    // 600 pixels.
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
    g_autoptr(GdkTexture) texture = gsk_renderer_render_texture(renderer, node, &bounds);
    g_clear_pointer(&node, gsk_render_node_unref);
    if (!texture || !gdk_texture_save_to_png(texture, file.c_str())) {
        error = "cannot write " + file.string();
        return std::nullopt;
    }
    return Picture{width, height};
}

std::shared_ptr<WindowCapture> WindowCapture::whenDrawn(std::shared_ptr<RootWindow> window,
                                                        TavrinApp& app, MainLoop& loop,
                                                        std::filesystem::path file, bool withPage,
                                                        Done done) {
    auto capture = std::make_shared<WindowCapture>(std::move(window), app, loop, std::move(file),
                                                   withPage, std::move(done));
    // Started here and not in the constructor, because weak_from_this() gives an empty pointer
    // until the shared pointer exists.
    capture->waitUntilShown(0);
    return capture;
}

WindowCapture::WindowCapture(std::shared_ptr<RootWindow> window, TavrinApp& app, MainLoop& loop,
                             std::filesystem::path file, bool withPage, Done done)
    : window_(std::move(window)),
      app_(app),
      loop_(loop),
      file_(std::move(file)),
      withPage_(withPage),
      done_(std::move(done)) {}

// The window is captured once it is on screen and has drawn the state the launch ended in.
void WindowCapture::waitUntilShown(int attempt) {
    auto window = window_.lock();
    if (!window)
        return;
    auto* widget = GTK_WIDGET(window->window());
    if (!gtk_widget_get_mapped(widget) || gtk_widget_get_width(widget) <= 0) {
        // Attempts run from 0 to 200 with 50 ms between them, so the wait is given up after about
        // 10 seconds.
        if (attempt >= 200) {
            done_(std::nullopt, "the window was never shown");
            return;
        }
        retry_ = loop_.schedule(std::chrono::milliseconds(50),
                                weakCallback(weak_from_this(), [attempt](WindowCapture& self) {
                                    self.waitUntilShown(attempt + 1);
                                }));
        return;
    }
    window->afterFrames(12, weakCallback(weak_from_this(), [](WindowCapture& self) {
                            if (self.withPage_)
                                self.capturePage();
                            else
                                self.finish();
                        }));
}

// The window's own picture does not reliably hold the page: the engine composites it apart from
// the toolkit, and on some renderers the widget draws nothing until the page has painted. So
// the engine renders the page's visible part itself, and that picture is laid over the page's
// place in the window before the window is captured.
void WindowCapture::capturePage() {
    const auto& active = *app_.root().store()->active;
    // With no active tab, or a tab without an engine view, the window is captured as it is.
    auto* view = active && active->webView() ? engineView(*active->webView()) : nullptr;
    if (!view) {
        finish();
        return;
    }
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap-allocated weak pointer passed as data below, so it is freed on
            // each return path.
            std::unique_ptr<std::weak_ptr<WindowCapture>> weak(
                static_cast<std::weak_ptr<WindowCapture>*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GdkTexture) texture =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            auto self = weak->lock();
            // The snapshot can arrive after the capture or the window is gone, and its result is
            // then dropped.
            auto window = self ? self->window_.lock() : nullptr;
            if (!window) {
                return;
            }
            if (!texture) {
                self->done_(std::nullopt, std::string("the page could not be captured: ") +
                                              (error ? error->message : "no picture"));
                return;
            }
            window->showPageSnapshot(GDK_PAINTABLE(texture));
            g_clear_object(&texture);
            // The overlay must be painted before save() reads the window, or the picture could
            // lack the page.
            window->afterFrames(2, weakCallback(std::weak_ptr<WindowCapture>(self),
                                                [](WindowCapture& capture) { capture.finish(); }));
        },
        new std::weak_ptr<WindowCapture>(weak_from_this()));
}

void WindowCapture::finish() {
    auto window = window_.lock();
    if (!window)
        return;
    std::string error;
    // save() sets error in each case where it gives no picture, so done_ gets either a picture or
    // a reason.
    auto picture = save(*window, file_, error);
    done_(picture, error);
}

}  // namespace tavrin::gtk
