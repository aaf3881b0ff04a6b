#pragma once

#include <memory>

#include "MemoryAssetCatalog.h"
#include "MemoryBundle.h"
#include "MemoryUserDefaults.h"
#include "ScriptedHttpClient.h"
#include "SimAuth.h"
#include "SimFiles.h"
#include "SimHaptics.h"
#include "SimLocationManager.h"
#include "SimNotificationCenter.h"
#include "SimPathMonitor.h"
#include "SimPresenter.h"
#include "SimPushTokenClient.h"
#include "SimWebEngine.h"
#include "SimWindowScenes.h"
#include "VirtualMainLoop.h"
#include "app/TavrinApp.h"
#include "services/PushNotificationService.h"
#include "shell/ShellStore.h"
#include "shell/WebSession.h"

namespace tavrin {

// A whole simulated device: the loop on virtual time and every platform piece the shell uses.
struct SimPlatform {
    VirtualMainLoop loop;
    SimWebEngine engine{loop};
    MemoryBundle bundle;
    MemoryUserDefaults defaults;
    SimNotificationCenter notificationCenter{loop};
    SimRemoteNotifications remoteNotifications;
    SimPushTokenClient pushClient{loop};
    std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>(loop);
    SimPresenter presenter;
    SimFiles files{loop};
    SimLocationDevice location{loop};
    SimNetwork network;
    SimAuthDevice auth;
    SimHaptics haptics;
    SimWindowScenes scenes;
    MemoryAssetCatalog assets;

    PushNotificationService::Platform pushPlatform() {
        return {loop,
                bundle,
                notificationCenter,
                remoteNotifications,
                pushClient,
                http,
                SimPushTokenClient::platformName};
    }
    AppPlatform appPlatform() {
        return {loop,
                bundle,
                defaults,
                http,
                engine,
                presenter,
                files,
                [this] { return location.makeManager(); },
                notificationCenter,
                remoteNotifications,
                pushClient,
                SimPushTokenClient::platformName,
                [this] { return network.makeMonitor(); },
                auth.factory(),
                haptics,
                scenes,
                assets};
    }
    // Builds a shell store's sessions on this device.
    ShellStore::SessionFactory sessionFactory(PushNotificationService& push) {
        return [this, &push](const AppConfig& config, const Url& url,
                             std::optional<InteractionState> state,
                             std::optional<ScrollPosition> scroll) {
            return WebSession::create(webSessionEnvironment(push), config, url, std::move(state),
                                      std::move(scroll));
        };
    }
    WebSessionEnvironment webSessionEnvironment(PushNotificationService& push) {
        return {loop,
                engine,
                bundle,
                push,
                presenter,
                files,
                [this] { return location.makeManager(); }};
    }
};

}  // namespace tavrin
