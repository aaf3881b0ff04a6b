/*
 * Shows the splash in a window and lets one piece of work wait until it has been drawn. Presenting
 * records when the window is mapped and first painted. That paint, or a time limit if none comes,
 * leads to finishWaiting, which queues the waiting work as an idle callback. The window then
 * leaves through handOver, or the destructor destroys it; both drop the waiting work first, since
 * the GLib sources hold a bare pointer to this object.
 */
#include "ports/gtk/widgets/LaunchWindow.h"

namespace tavrin::gtk {

std::unique_ptr<LaunchWindow> LaunchWindow::present(GtkApplication* application,
                                                    const SplashView::Model& model,
                                                    const Options& options) {
    auto splash = std::make_unique<SplashWidget>();
    splash->update(model);
    auto launch = std::make_unique<LaunchWindow>(
        linux::GObjectPtr<GtkWidget>::sink(adw_application_window_new(application)),
        std::move(splash));
    auto* window = launch->window_.get();
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    gtk_window_set_decorated(GTK_WINDOW(window), !options.undecorated);
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    // Only the launch colour: the shipped style sheet and the configured colours come with the
    // rest of the window.
    const auto css = launch->splash_->css();
    gtk_css_provider_load_from_data(launch->css_.get(), css.c_str(),
                                    static_cast<gssize>(css.size()));
    // The provider is attached to the whole display, not to this window, so handOver and the
    // destructor each have to take it off again.
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(window),
                                               GTK_STYLE_PROVIDER(launch->css_.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), launch->splash_->widget());
    // Connected before the window is presented, since presenting maps it. The bare pointer stays
    // valid when the unique_ptr is returned, because the object itself does not move.
    launch->mapped_ = linux::connectSignal<void(GtkWidget*)>(
        window, "map", launch->guard_,
        [self = launch.get()] { self->mappedAt_ = g_get_monotonic_time(); });
    gtk_window_present(GTK_WINDOW(window));
    // The frame clock exists only once the window is realized, which presenting does. The handler
    // disconnects itself, so firstFrameAt_ keeps the time of the first paint.
    if (auto* clock = gtk_widget_get_frame_clock(window)) {
        launch->firstFrame_ = linux::connectSignal<void(GdkFrameClock*)>(
            clock, "after-paint", launch->guard_, [self = launch.get()] {
                self->firstFrameAt_ = g_get_monotonic_time();
                self->firstFrame_ = {};
                self->finishWaiting(true);
            });
    }
    return launch;
}

LaunchWindow::LaunchWindow(linux::GObjectPtr<GtkWidget> window,
                           std::unique_ptr<SplashWidget> splash)
    : window_(std::move(window)),
      splash_(std::move(splash)),
      css_(linux::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new())) {}

LaunchWindow::~LaunchWindow() {
    finishWaiting(false);
    if (!window_)
        return;
    gtk_style_context_remove_provider_for_display(gtk_widget_get_display(window_.get()),
                                                  GTK_STYLE_PROVIDER(css_.get()));
    // Never handed over: the launch ended before the app had a window.
    gtk_window_destroy(GTK_WINDOW(window_.get()));
}

void LaunchWindow::afterFirstFrame(std::chrono::milliseconds limit, std::function<void()> done) {
    // A second call replaces the first: the earlier callback is dropped without running and its
    // time limit stops.
    finishWaiting(false);
    waiting_ = std::move(done);
    // Drawn already: nothing to wait for.
    if (firstFrameAt_) {
        finishWaiting(true);
        return;
    }
    limit_ = g_timeout_add(
        static_cast<guint>(limit.count()),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<LaunchWindow*>(data);
            // Cleared first, so that finishWaiting does not remove the source that is running now.
            self->limit_ = 0;
            self->finishWaiting(true);
            return G_SOURCE_REMOVE;
        },
        this);
}

// The work waited for runs once the frame is over, not inside its paint.
void LaunchWindow::finishWaiting(bool run) {
    if (limit_ != 0)
        g_source_remove(std::exchange(limit_, 0));
    if (!run) {
        if (idle_ != 0)
            g_source_remove(std::exchange(idle_, 0));
        waiting_ = nullptr;
        return;
    }
    // Either nothing waits, as when the first frame comes before afterFirstFrame is called, or the
    // idle callback is already queued.
    if (!waiting_ || idle_ != 0)
        return;
    idle_ = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<LaunchWindow*>(data);
            // Both fields are emptied before done runs, so done may hand over or destroy this
            // object; nothing here touches it afterwards.
            self->idle_ = 0;
            if (auto done = std::exchange(self->waiting_, nullptr))
                done();
            return G_SOURCE_REMOVE;
        },
        this);
}

LaunchWindow::Parts LaunchWindow::handOver() && {
    finishWaiting(false);
    mapped_ = {};
    firstFrame_ = {};
    auto* window = window_.get();
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), nullptr);
    gtk_style_context_remove_provider_for_display(gtk_widget_get_display(window),
                                                  GTK_STYLE_PROVIDER(css_.get()));
    return {std::move(window_), std::move(splash_)};
}

}  // namespace tavrin::gtk
