#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ports/gtk/engine/WebKitEngine.h"
#include "ports/gtk/engine/WebKitView.h"
#include "ports/linux/GLibMainLoop.h"
#include "ports/memory/MemoryBundle.h"
#include "ports/posix/PosixFiles.h"
#include "ports/sim/ScriptedHttpClient.h"
#include "ports/sim/SimLocationManager.h"
#include "ports/sim/SimNotificationCenter.h"
#include "ports/sim/SimPresenter.h"
#include "ports/sim/SimPushTokenClient.h"
#include "src/services/PushNotificationService.h"
#include "src/shell/WebSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpsServer.h"

namespace tavrin::test {

using namespace tavrin::gtk;
using namespace tavrin::linux;
using namespace tavrin::memory;
using namespace tavrin::posix;
using namespace tavrin::sim;

// Downloads go to a private folder, as in the app; a folder that cannot be made fails the test.
inline PrivateDirectory privateDirectory(const std::filesystem::path& path) {
    std::string error;
    auto opened = PrivateDirectory::open(path, error);
    if (!opened)
        throw std::runtime_error(error);
    return std::move(*opened);
}

using namespace std::chrono_literals;

// The main loop's longest pause between two ticks of a short timer.
class StallWatch {
public:
    StallWatch() : last_(std::chrono::steady_clock::now()) {
        source_ = g_timeout_add(20, &StallWatch::tick, this);
    }
    ~StallWatch() { g_source_remove(source_); }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;
    std::chrono::steady_clock::duration longest() const { return longest_; }

private:
    static gboolean tick(gpointer data) {
        auto* self = static_cast<StallWatch*>(data);
        const auto now = std::chrono::steady_clock::now();
        self->longest_ = std::max(self->longest_, now - self->last_);
        self->last_ = now;
        return G_SOURCE_CONTINUE;
    }
    std::chrono::steady_clock::time_point last_;
    std::chrono::steady_clock::duration longest_{};
    guint source_ = 0;
};

// A real web session of the shell on the real engine and the GLib main loop, against local HTTPS
// servers on *.localhost names. The site is https://site.localhost:PORT; the test CA is trusted
// for main-frame loads only through the engine's CA file, and for the other test hosts per host.
// The engine and its web process are shared by the whole suite.
class EngineTest : public testing::Test {
protected:
    static constexpr const char* siteHost = "site.localhost";
    static constexpr const char* otherHost = "other.localhost";
    static constexpr const char* subHost = "sub.site.localhost";

    static void SetUpTestSuite();
    static void TearDownTestSuite();

    EngineTest();
    ~EngineTest() override;
    void TearDown() override;

    // Iterates the main loop until done holds; false after limit.
    bool waitFor(const std::function<bool()>& done, MainLoop::Duration limit = 20s) {
        return loop_->runUntil(done, limit);
    }

    // Starts the session on the site page at path and shows its view in a window.
    WebSession& start(const std::string& path = "/");
    // Starts the session and waits until the page is ready.
    WebSession& startReady(const std::string& path = "/");
    WebKitView& view() { return *std::static_pointer_cast<WebKitView>(session->webView()); }

    // Evaluates a script in the page and waits for its value.
    std::optional<nlohmann::json> evaluate(const std::string& script);
    // Waits until the script's value in the page is true.
    bool waitForPage(const std::string& condition, MainLoop::Duration limit = 20s);

    std::string site(const std::string& path = "/") const { return server->url(path, siteHost); }
    std::size_t requestsFor(const TestServer& from, const std::string& target) const;

    // Trust the test CA; pages of a host whose certificate did not verify show the load error.
    static inline std::unique_ptr<TempDir> suiteDirectory_;
    static inline TestCertificate certificate_;
    static inline std::unique_ptr<GLibMainLoop> loop_;
    static inline std::unique_ptr<WebKitEngine> engine_;

    TempDir directory;
    std::unique_ptr<TestServer> server;     // the site, and other.localhost, sub.site.localhost
    std::unique_ptr<TestServer> otherPort;  // the same names on another port
    std::unique_ptr<TestServer> plainHttp;  // http on any name
    MemoryBundle bundle;
    SimNotificationCenter notificationCenter{*loop_};
    SimRemoteNotifications remoteNotifications;
    SimPushTokenClient pushClient{*loop_};
    std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>(*loop_);
    SimPresenter presenter;
    PosixFiles files{privateDirectory(directory / "tmp")};
    SimLocationDevice location{*loop_};
    std::shared_ptr<PushNotificationService> push;
    AppConfig config;
    std::shared_ptr<WebSession> session;
    GtkWidget* window = nullptr;
    std::vector<std::string> onceViolations;
};

}  // namespace tavrin::test
