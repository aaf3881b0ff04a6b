#pragma once

#include <memory>

#include "MemoryBundle.h"
#include "MemoryUserDefaults.h"
#include "ScriptedHttpClient.h"
#include "SimFiles.h"
#include "SimLocationManager.h"
#include "SimNotificationCenter.h"
#include "SimPresenter.h"
#include "SimPushTokenClient.h"
#include "SimWebEngine.h"
#include "VirtualMainLoop.h"
#include "services/PushNotificationService.h"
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

    PushNotificationService::Platform pushPlatform() {
        return {loop,
                bundle,
                notificationCenter,
                remoteNotifications,
                pushClient,
                http,
                SimPushTokenClient::platformName};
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
