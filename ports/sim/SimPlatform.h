/*
 * Gathers the simulated services into one object and hands them to the app code in the platform
 * structures it takes. The services given the loop share a single virtual clock. Some of the
 * factories capture this object's address, so it must stay in place and outlive whatever still
 * calls them.
 */
#pragma once

#include <memory>

#include "ports/memory/MemoryAssetCatalog.h"
#include "ports/memory/MemoryBundle.h"
#include "ports/memory/MemoryUserDefaults.h"
#include "ports/sim/ScriptedHttpClient.h"
#include "ports/sim/SimAuth.h"
#include "ports/sim/SimFiles.h"
#include "ports/sim/SimHaptics.h"
#include "ports/sim/SimLocationManager.h"
#include "ports/sim/SimNotificationCenter.h"
#include "ports/sim/SimPathMonitor.h"
#include "ports/sim/SimPresenter.h"
#include "ports/sim/SimPushTokenClient.h"
#include "ports/sim/SimWebEngine.h"
#include "ports/sim/SimWindowScenes.h"
#include "ports/sim/VirtualMainLoop.h"
#include "src/app/TavrinApp.h"
#include "src/services/PushNotificationService.h"
#include "src/shell/ShellStore.h"
#include "src/shell/WebSession.h"

namespace tavrin::sim {

// A whole simulated device: the loop on virtual time and every platform piece the shell uses.
struct SimPlatform {
    // Must stay the first member: members are built in declaration order, and several initialisers
    // below take the loop. It is also destroyed last, after the members that refer to it.
    VirtualMainLoop loop;
    SimWebEngine engine{loop};
    memory::MemoryBundle bundle;
    memory::MemoryUserDefaults defaults;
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
    memory::MemoryAssetCatalog assets;

    PushNotificationService::Platform pushPlatform() {
        // The values are matched by position, so their order must follow the target type. Two
        // swapped values of compatible types would still compile.
        return {loop,
                bundle,
                notificationCenter,
                remoteNotifications,
                pushClient,
                http,
                SimPushTokenClient::platformName};
    }
    AppPlatform appPlatform() {
        // Location and network go in as factories, so each call makes a new manager or monitor
        // while the test controls them all through the one device object.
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
        // Captures push by reference, so the service must outlive the returned factory. The
        // environment is built afresh for each session, and state and scroll are moved on because
        // the lambda owns its copies.
        return [this, &push](const AppConfig& config, const Url& url,
                             std::optional<InteractionState> state,
                             std::optional<ScrollPosition> scroll) {
            return WebSession::create(webSessionEnvironment(push), config, url, std::move(state),
                                      std::move(scroll));
        };
    }
    // The push service comes from the caller because this struct holds only the platform pieces
    // beneath it.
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

}  // namespace tavrin::sim
