// Runs the app on the simulated device with a real bundle directory (the demo app's by default)
// and prints what the screen shows after each thing a user or the network does.
#include <iostream>
#include <string>

#include "ports/posix/DirectoryBundle.h"
#include "ports/sim/SimPlatform.h"
#include "src/views/ScreenDescription.h"

using namespace tavrin::posix;
using namespace tavrin::sim;

namespace {

using namespace tavrin;
using namespace std::chrono_literals;

// The text is taken from the root view at the moment of the call, so a step has to let the loop
// settle before it shows its result.
void show(const std::string& step, TavrinApp& app) {
    std::cout << "\n== " << step << "\n" << ScreenDescription::of(app.root()).text();
}

}  // namespace

int main(int argc, char** argv) {
    // The default path is relative, so without an argument the program has to be started from the
    // folder that holds src.
    const std::string bundlePath = argc > 1 ? argv[1] : "src/resources";
    DirectoryBundle bundle(bundlePath);
    if (!bundle.resource("bundled-config", "json")) {
        std::cerr << "error: no bundled-config.json in " << bundlePath << "\n";
        return 1;
    }
    // Declared before the platform and the app, so it is destroyed after them: the platform's
    // lambdas hold a reference to it.
    SimPlatform device;
    device.presenter.useSingleWindow();
    AppPlatform platform{device.loop,
                         bundle,
                         device.defaults,
                         device.http,
                         device.engine,
                         device.presenter,
                         device.files,
                         [&device] { return device.location.makeManager(); },
                         device.notificationCenter,
                         device.remoteNotifications,
                         device.pushClient,
                         SimPushTokenClient::platformName,
                         [&device] { return device.network.makeMonitor(); },
                         device.auth.factory(),
                         device.haptics,
                         device.scenes,
                         device.assets};

    auto app = TavrinApp::launch(platform);
    device.loop.runUntilIdle();
    show("launched", *app);

    // Looks the active page up anew on each call, because a tap on a tab can make another one
    // active. It follows the active entry without a test, so it may be called only after the check
    // for a usable site below. The cast throws std::bad_cast if the web view is not the simulated
    // one.
    auto page = [&app]() -> SimWebView& {
        return dynamic_cast<SimWebView&>(*(*app->root().store()->active)->webView());
    };
    auto site = app->api().appConfig->targetUrl;
    // The page loads and its script reports readiness from the page's own frame (scheme, host
    // and port, as the engine gives them).
    auto load = [&](const std::string& address) {
        page().loadPage(*Url::parse(address));
        if (auto frame = page().pageFrame())
            page().postMessage(R"({"version":1,"type":"ready"})", *frame);
        device.loop.runUntilIdle();
    };
    // Both early ends return 0: a locked app and a configuration without a site are results to
    // show, not errors of the run.
    if (app->root().model().main == ContentView::MainLayer::lock) {
        std::cout << "\n(the app is locked: the biometric lock needs the device owner; nothing "
                     "more to show)\n";
        return 0;
    }
    if (!app->root().store()->active->get()) {
        std::cout << "\n(the configuration has no usable site: nothing more to show)\n";
        return 0;
    }
    load((*app->root().store()->active)->currentURL.get());
    if (!app->root().sessionScreen()) {
        // Readiness did not end the launch: a device would wait for the launch deadline.
        show("the first page did not end the launch", *app);
        // The simulated loop is moved on by the app's own deadline. A session screen that is still
        // absent afterwards makes the run fail with 1.
        device.loop.advance(ShellStore::launchDeadlineDelay);
        if (!app->root().sessionScreen()) {
            std::cerr << "error: the launch never ended, not even at its deadline\n";
            return 1;
        }
        show("the launch deadline passed", *app);
    } else {
        show("the first page reported ready", *app);
    }
    if (app->root().model().notificationOffer) {
        app->root().answerNotificationOffer(false);
        show("answered \"Later\"", *app);
    }
    auto tabs = app->root().store()->tabs();
    if (tabs.size() > 1) {
        // The session screen was there after the launch, or the branch above would have returned.
        // tabs[1] is the second tab, so an app with a single tab skips this step.
        app->root().sessionScreen()->tap(tabs[1]);
        show("tapped " + tabs[1].label, *app);
        load((*app->root().store()->active)->currentURL.get());
        show("its page is ready", *app);
    }
    // The network is reported lost before the link fails, so the failure meets an app that has
    // already been told it is offline.
    device.network.report(PathStatus::unsatisfied);
    device.loop.runUntilIdle();
    show("the device went offline", *app);
    page().startProvisionalNavigation();
    page().failProvisionalNavigation({WebError::urlLoadingDomain, -1009, "offline"});
    show("a link failed to load", *app);
    device.network.report(PathStatus::satisfied);
    device.loop.runUntilIdle();
    load((*app->root().store()->active)->currentURL.get());
    show("back online: the page reloaded", *app);
    return 0;
}
