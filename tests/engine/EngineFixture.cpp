/*
 * Builds the surroundings of an engine test, takes them down again and gives tests ways to wait
 * for the page. The directory, certificate, main loop and engine are static and last for a suite;
 * servers, services and session belong to one test. A test first adds its server handlers and
 * adjusts config, then calls start or startReady, which make the session and its window. After
 * that evaluate and waitForPage run scripts in the page and turn the main loop while they wait.
 */
#include "tests/engine/EngineFixture.h"

#include <filesystem>

namespace tavrin::test {

using namespace tavrin::gtk;
using namespace tavrin::linux;

namespace {

std::string readResource(const std::string& name) {
    std::ifstream in(std::filesystem::path(TAVRIN_RESOURCES_DIR) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// A derived fixture is a suite of its own, so this can run again in one process: the flag keeps
// gtk_init to the first run, while the rest is made anew.
void EngineTest::SetUpTestSuite() {
    static bool initialised = false;
    if (!initialised) {
        gtk_init();
        initialised = true;
    }
    suiteDirectory_ = std::make_unique<TempDir>();
    std::filesystem::create_directories(suiteDirectory_->path() / "pki");
    certificate_ = TestCertificate::create(suiteDirectory_->path() / "pki",
                                           {siteHost, otherHost, subHost, "localhost"});
    loop_ = std::make_unique<GLibMainLoop>();
    WebKitEngine::Options options;
    options.dataDirectory = suiteDirectory_->path() / "data";
    options.cacheDirectory = suiteDirectory_->path() / "cache";
    options.caFile = certificate_.caFile;
    std::string error;
    engine_ = WebKitEngine::create(options, error);
    ASSERT_TRUE(engine_) << error;
    // Sub-frames of other hosts raise no TLS signal, so those hosts are trusted up front. The
    // site's own host is left to the CA file path.
    ASSERT_TRUE(engine_->allowCertificateForHost(certificate_.certFile, otherHost));
    ASSERT_TRUE(engine_->allowCertificateForHost(certificate_.certFile, subHost));
}

void EngineTest::TearDownTestSuite() {
    engine_.reset();
    // Let the engine's last signals and process exits run down before the loop goes.
    loop_->runUntil([] { return false; }, 100ms);
    loop_.reset();
    // The engine's data and cache folders lie in this directory, so it goes after the engine.
    suiteDirectory_.reset();
}

EngineTest::EngineTest() {
    server = std::make_unique<TestServer>(certificate_);
    otherPort = std::make_unique<TestServer>(certificate_);
    plainHttp = std::make_unique<TestServer>();
    bundle.setInfoString("CFBundleShortVersionString", "3.0");
    bundle.setInfoString("API_BASE_URL", "https://api.example.invalid");
    bundle.setInfoString("APP_TOKEN", "missing_appid");
    bundle.setResource("tavrinweb-bridge", "js", readResource("tavrinweb-bridge.js"));
    push = PushNotificationService::create(
        {*loop_, bundle, notificationCenter, remoteNotifications, pushClient, http, "linux"});
    presenter.useSingleWindow();
    // The origin contains the server's port, so a test that replaces the server has to build
    // config again.
    config = AppConfig(server->origin(siteHost) + "/");
    config.features.enableLocation = false;  // location answers at once: a visible reply
    // The handler outlives the test unless replaced and captures this, so the destructor swaps in
    // one that captures nothing.
    OnceViolations::handler() = [this](OnceViolations::Kind, const char* what) {
        onceViolations.push_back(what);
    };
}

EngineTest::~EngineTest() {
    if (session)
        session->dispose();
    session.reset();
    if (window)
        gtk_window_destroy(GTK_WINDOW(window));
    loop_->runUntil([] { return false; }, 10ms);
    OnceViolations::handler() = [](OnceViolations::Kind, const char*) {};
}

void EngineTest::TearDown() {
    // front() is evaluated only when the check fails, so never on an empty vector.
    EXPECT_TRUE(onceViolations.empty()) << onceViolations.front();
}

WebSession& EngineTest::start(const std::string& path) {
    WebSessionEnvironment environment{*loop_,
                                      *engine_,
                                      bundle,
                                      *push,
                                      presenter,
                                      files,
                                      [this] { return location.makeManager(); }};
    session = WebSession::create(environment, config, *Url::parse(site(path)));
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
    gtk_window_set_child(GTK_WINDOW(window), view().widget());
    gtk_window_present(GTK_WINDOW(window));
    return *session;
}

WebSession& EngineTest::startReady(const std::string& path) {
    start(path);
    // An error ends the wait too, so a failed load is reported at once and not after the default
    // 20 s.
    EXPECT_TRUE(waitFor([&] { return session->ready.get() || session->error.get(); }))
        << "the page never became ready";
    EXPECT_EQ(session->error.get(), std::nullopt);
    return *session;
}

std::optional<nlohmann::json> EngineTest::evaluate(const std::string& script) {
    // The answer may come after this gave up waiting: it goes where it can do no harm.
    auto result = std::make_shared<std::optional<ScriptResult>>();
    session->webView()->evaluateJavaScript(
        script, [result](ScriptResult outcome) { *result = std::move(outcome); });
    if (!waitFor([&] { return result->has_value(); }, 10s))
        return std::nullopt;
    return (*result)->value;
}

// A poll that got no answer compares unequal to true and counts as not yet. The limit is checked
// only between polls, and one poll can wait 10 s: with a 10 s limit, a poll begun at 9 s may end
// at 19 s.
bool EngineTest::waitForPage(const std::string& condition, MainLoop::Duration limit) {
    const auto deadline = loop_->now() + limit;
    while (loop_->now() < deadline) {
        if (evaluate("!!(" + condition + ")") == nlohmann::json(true))
            return true;
        waitFor([] { return false; }, 20ms);
    }
    return false;
}

// Targets are compared whole, query included: a request for /frame?id=6 does not count for /frame.
// The host plays no part.
std::size_t EngineTest::requestsFor(const TestServer& from, const std::string& target) const {
    std::size_t count = 0;
    for (const auto& request : from.requests())
        if (request.target == target)
            ++count;
    return count;
}

}  // namespace tavrin::test
