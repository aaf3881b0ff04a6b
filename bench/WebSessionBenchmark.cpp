/*
 * Times a web session's bridge on a message of the largest size and on one from another host's
 * sub-frame, and times building the bootstrap script. Session creates the session first and then
 * loads a page into its view, so both bridge benchmarks start with a page in place.
 */
#include <benchmark/benchmark.h>

#include "ports/sim/SimPlatform.h"

namespace tavrin {

using namespace tavrin::memory;

using namespace tavrin::sim;

namespace {

// A session on the simulated platform, its first page loaded.
struct Session {
    Session() {
        platform.bundle.setResource("tavrinweb-bridge", "js", std::string(20'000, ' '));
        session = WebSession::create(platform.webSessionEnvironment(*push),
                                     AppConfig("https://shop.example.com"),
                                     *Url::parse("https://shop.example.com/"));
        platform.engine.lastView().loadPage(*Url::parse("https://shop.example.com/"));
    }

    SimPlatform platform;
    std::shared_ptr<PushNotificationService> push =
        PushNotificationService::create(platform.pushPlatform());
    std::shared_ptr<WebSession> session;
};

// The largest message the bridge takes: a scroll report padded to 16384 bytes.
void bridgeReceiveLargestMessage(benchmark::State& state) {
    Session world;
    std::string text = R"({"version":1,"type":"scrollPosition","payload":{"x":1,"y":2},"pad":")";
    // The 2 keeps room for the closing quote and brace: a prefix of n characters plus 16384 - n -
    // 2 of padding plus 2 comes to exactly 16384.
    text += std::string(16384 - text.size() - 2, 'x') + "\"}";
    const ScriptMessage message{text, SimWebEngine::mainFrame("shop.example.com")};
    for (auto _ : state)
        world.session->receive(message);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(bridgeReceiveLargestMessage);

void bridgeRejectUntrustedFrame(benchmark::State& state) {
    Session world;
    // As long as the largest message, so any work done on the text would show in the time.
    const ScriptMessage message{std::string(16384, 'x'),
                                SimWebEngine::subFrame("evil.example.net")};
    for (auto _ : state)
        world.session->receive(message);
}
BENCHMARK(bridgeRejectUntrustedFrame);

void buildBootstrapScript(benchmark::State& state) {
    MemoryBundle bundle;
    bundle.setResource("tavrinweb-bridge", "js", std::string(20'000, ' '));
    bundle.setInfoString("CFBundleShortVersionString", "2.4.1");
    const AppConfig config("https://shop.example.com");
    // Built once from the configuration's own target address, so the loop times only the assembly
    // of the script.
    const NavigationPolicy policy(config.targetUrl);
    for (auto _ : state)
        benchmark::DoNotOptimize(WebSession::bootstrapScript(policy, config, bundle, true));
}
BENCHMARK(buildBootstrapScript);

}  // namespace
}  // namespace tavrin
