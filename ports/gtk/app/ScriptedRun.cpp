#include "ports/gtk/app/ScriptedRun.h"

#include "ports/gtk/app/ControlCommands.h"
#include "ports/gtk/widgets/GtkSupport.h"
#include "ports/gtk/widgets/GtkWebViewWidget.h"
#include "src/base/WeakCallback.h"
#include "src/views/ScreenDescription.h"

namespace tavrin::gtk {

bool ScriptedRun::wanted(const ShellOptions& options) {
    return options.printEvents || options.control || options.screenshot.has_value();
}

std::shared_ptr<ScriptedRun> ScriptedRun::create(const ShellOptions& options,
                                                 LinuxPlatform& platform, Application application) {
    auto run = std::make_shared<ScriptedRun>(options, platform, std::move(application));
    if (options.printEvents) {
        platform.presenter().setEventSink(weakCallback(
            run, [](ScriptedRun& self, const nlohmann::json& line) { self.lines_.event(line); }));
    }
    return run;
}

ScriptedRun::ScriptedRun(const ShellOptions& options, LinuxPlatform& platform,
                         Application application)
    : options_(options),
      platform_(platform),
      application_(std::move(application)),
      lines_(options.printEvents) {}

ScriptedRun::~ScriptedRun() {
    platform_.presenter().setEventSink(nullptr);
}

void ScriptedRun::launched(TavrinApp& app) {
    app_ = &app;
    launch_ = LaunchWatch::start(
        app, platform_.loop(), launchLimit,
        weakCallback(weak_from_this(), [](ScriptedRun& self, const LaunchWatch::Outcome& outcome) {
            self.launchEnded(outcome);
        }));
    if (options_.control)
        control_ = ControlCommands::listen(*this);
}

void ScriptedRun::configure(RootWindow::Options& options) {
    if (!options_.printEvents)
        return;
    const bool readsScreen = !options_.noScreenReads;
    auto print = [](ScriptedRun& self, const nlohmann::json& line) { self.lines_.event(line); };
    tabShown_ =
        std::make_shared<TabShownTiming>(weakCallback(weak_from_this(), print), readsScreen);
    // The same lines for the launch's end, from the moment the splash went: launch-shown and
    // launch-content-shown, with endedMonotonicMs, when that was.
    launchShown_ = std::make_shared<TabShownTiming>(
        weakCallback(weak_from_this(),
                     [](ScriptedRun& self, const nlohmann::json& line) {
                         auto renamed = line;
                         renamed.erase("tab");
                         auto event = line.value("event", "");
                         renamed["event"] = "launch" + event.substr(std::string_view("tab").size());
                         renamed["endedMonotonicMs"] = self.launchEndedMs_;
                         self.lines_.event(renamed);
                     }),
        readsScreen);
    options.events = weakCallback(weak_from_this(), [](ScriptedRun& self, const std::string& line) {
        self.lines_.eventText(line);
    });
    options.drawn = weakCallback(weak_from_this(), [](ScriptedRun& self) { self.drawn(); });
    options.tabSwitched =
        weakCallback(weak_from_this(), [](ScriptedRun& self, const std::string& id,
                                          gint64 tappedAt) { self.tabSwitched(id, tappedAt); });
}

// The launch can end once the window is on screen.
void ScriptedRun::windowBuilt(std::shared_ptr<RootWindow> window, LaunchWindow::OnScreen launched) {
    window_ = std::move(window);
    auto* widget = GTK_WIDGET(window_->window());
    // Built around the launch window, which was on screen before the app was there to watch it.
    if (launched.mappedAt) {
        lines_.event({{"event", "window-mapped"},
                      {"monotonicMs", static_cast<double>(*launched.mappedAt) / 1000.0}});
        // The first frame says when the window showed anything: a mapped window shows nothing
        // until it has drawn.
        if (launched.firstFrameAt) {
            lines_.event({{"event", "window-first-frame"},
                          {"monotonicMs", static_cast<double>(*launched.firstFrameAt) / 1000.0}});
        }
        launch_->windowShown();
        return;
    }
    if (gtk_widget_get_mapped(widget)) {
        launch_->windowShown();
        return;
    }
    mapped_ =
        linux::connectSignal<void(GtkWidget*)>(widget, "map", guard_, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self)
                return;
            // When the window reaches the screen, on the clock a launch is measured with.
            self->lines_.event(
                {{"event", "window-mapped"},
                 {"monotonicMs", static_cast<double>(g_get_monotonic_time()) / 1000.0}});
            if (self->launch_)
                self->launch_->windowShown();
        });
}

// A switch is timed three times: to the window's next painted frame (tab-shown); to the page's
// own word that it drew since it became visible (tab-page-shown); and, read back from the screen
// once the page has said so, to the frame its pixels came with (tab-content-shown). The window's
// frame alone does not tell that: a page that never drew shows nothing there.
void ScriptedRun::tabSwitched(const std::string& id, gint64 tappedAt) {
    auto* active = app_ ? app_->root().store()->active->get() : nullptr;
    auto* page = active && active->webView() ? GtkWebViewWidget::of(*active->webView()) : nullptr;
    const unsigned switchNumber = tabShown_->tapped(id, page ? page->widget() : nullptr, tappedAt);
    if (!page)
        return;
    page->whenShown(
        weakCallback(weak_from_this(), [id, tappedAt, switchNumber](ScriptedRun& self, bool shown) {
            if (!shown)
                return;
            const double pageMs = static_cast<double>(g_get_monotonic_time() - tappedAt) / 1000.0;
            self.lines_.event({{"event", "tab-page-shown"}, {"tab", id}, {"pageMs", pageMs}});
            self.tabShown_->pageShown(switchNumber);
        }));
}

// The launch ends when the page is ready; the user sees it once the window has drawn it in place
// of the splash. That is read back from the screen as a tab switch is, from the launch's end.
void ScriptedRun::timeFirstPageShown() {
    auto* active = app_ ? app_->root().store()->active->get() : nullptr;
    auto* page = active && active->webView() ? GtkWebViewWidget::of(*active->webView()) : nullptr;
    if (!launchShown_ || !page)
        return;
    const gint64 endedAt = g_get_monotonic_time();
    launchEndedMs_ = static_cast<double>(endedAt) / 1000.0;
    const unsigned number = launchShown_->tapped("launch", page->widget(), endedAt);
    page->whenShown(weakCallback(weak_from_this(), [number](ScriptedRun& self, bool shown) {
        if (shown)
            self.launchShown_->pageShown(number);
    }));
    launchShown_->drawn(GTK_WIDGET(window_->window()));
}

nlohmann::json ScriptedRun::describe() const {
    auto screen = ScreenDescription::of(app_->root()).json();
    const auto chrome = window_->chrome();
    screen["chrome"] = {{"width", chrome.width},
                        {"headerBar", chrome.headerBar},
                        {"tabs", chrome.tabs},
                        {"drawn", chrome.drawn}};
    return screen;
}

// Every change of what the window shows is one screen event; a tab switch it drew is timed.
void ScriptedRun::drawn() {
    if (!window_ || !app_)
        return;
    if (tabShown_)
        tabShown_->drawn(GTK_WIDGET(window_->window()));
    auto description = EventLines::text(describe());
    if (description != lastScreen_) {
        lastScreen_ = description;
        lines_.eventText(description);
    }
}

void ScriptedRun::launchEnded(const LaunchWatch::Outcome& outcome) {
    if (!window_)
        return;
    nlohmann::json line{{"event", "launch"}, {"ready", outcome.ready}};
    if (!outcome.ready)
        line["error"] = outcome.error;
    lines_.event(line);
    if (outcome.ready)
        timeFirstPageShown();
    if (!options_.screenshot)
        return;
    capture_ = WindowCapture::whenDrawn(
        window_, *app_, platform_.loop(), *options_.screenshot, outcome.ready,
        weakCallback(weak_from_this(),
                     [outcome](ScriptedRun& self, std::optional<WindowCapture::Picture> picture,
                               const std::string& error) {
                         if (!picture) {
                             self.application_.fail(error);
                             return;
                         }
                         self.lines_.event({{"event", "screenshot"},
                                            {"file", self.options_.screenshot->string()},
                                            {"width", picture->width},
                                            {"height", picture->height}});
                         self.endOnceRequestsHaveEnded(outcome);
                     }));
}

// The app's own requests go once the first page is on screen, as the picture is taken: quitting
// at once would cancel them.
void ScriptedRun::endOnceRequestsHaveEnded(const LaunchWatch::Outcome& outcome) {
    auto end = [outcome](ScriptedRun& self) {
        self.requestsLimit_.cancel();
        if (std::exchange(self.ended_, true))
            return;
        if (!outcome.ready)
            self.application_.fail(outcome.error);
        else
            self.application_.quit();
    };
    requestsLimit_ = platform_.loop().schedule(requestsLimit, weakCallback(weak_from_this(), end));
    platform_.http().whenIdle(weakCallback(weak_from_this(), end));
}

}  // namespace tavrin::gtk
