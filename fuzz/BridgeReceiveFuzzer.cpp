// Feeds arbitrary page messages through the bridge of a live session on the simulated platform.
// The first byte chooses how the message arrives (text or a script value, from the top frame or
// a sub-frame, while in front or not); the rest is the message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/sim/SimPlatform.h"

using namespace tavrin::sim;

namespace {

using namespace tavrin;

struct World {
    World() {
        auto& bundle = platform.bundle;
        bundle.setResource("tavrinweb-bridge", "js", "");
        bundle.setInfoString("API_BASE_URL", "https://api.example.com");
        bundle.setInfoString("APP_TOKEN", "token");
        bundle.setResource("PushClient-Info", "plist", "");
        platform.location.setStatus(LocationAuthorizationStatus::authorizedWhenInUse);
        platform.notificationCenter.status = NotificationAuthorizationStatus::authorized;
        platform.presenter.useSingleWindow();
        platform.pushClient.currentToken = "push-token";
        push->setEnabled(true);
        push->didRegister("device");
        AppConfig config("https://shop.example.com");
        config.features.enableLocation = true;
        config.features.enablePushNotifications = true;
        session = WebSession::create(platform.webSessionEnvironment(*push), config,
                                     *Url::parse("https://shop.example.com/"));
        platform.engine.lastView().loadPage(*Url::parse("https://shop.example.com/"));
        platform.loop.runUntilIdle();
    }

    SimPlatform platform;
    std::shared_ptr<PushNotificationService> push =
        PushNotificationService::create(platform.pushPlatform());
    std::shared_ptr<WebSession> session;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    FrameInfo frame = SimWebEngine::mainFrame("shop.example.com");
    if (mode & 1)
        frame.isMainFrame = false;
    world.session->setInteractive((mode & 2) == 0);
    nlohmann::json body = text;
    if (mode & 4) {
        // The page posted a value rather than text.
        body = nlohmann::json::parse(text, nullptr, false);
    }
    world.platform.engine.lastView().postMessage(body, frame);
    if (mode & 8)
        world.platform.location.deliver({world.platform.location.fix(1, 2)});
    world.platform.loop.runUntilIdle();
    // Keep the state bounded: scripts, presentations and backend requests pile up otherwise.
    world.platform.engine.lastView().evaluatedScripts.clear();
    while (world.platform.http->unanswered() > 0) {
        world.platform.http->answer(ScriptedHttpClient::response(200, ""));
        world.platform.loop.runUntilIdle();
    }
    world.platform.presenter.dismissTop();
    return 0;
}
