/*
 * Times both directions of the configuration's JSON form over one sample document: text into an
 * AppConfig, and an AppConfig back into text. Both benchmarks start from the same document, so the
 * decoder has to accept it before the encoding benchmark has anything to work on.
 */
#include <benchmark/benchmark.h>

#include "src/config/AppConfig.h"

namespace tavrin {
namespace {

// A configuration as large as a real one gets: five tabs, a handful of hidden paths.
std::string typicalDocument() {
    return R"({"startUrl":"https://shop.example.com/home","appModeEnabled":true,
        "targetUrl":"https://shop.example.com","primaryColor":"#0F9B9B","secondaryColor":"#FFFFFF",
        "splashLogoUrl":"https://shop.example.com/logo.png","userAgentSuffix":"TavrinShell/1.0",
        "features":{"enablePushNotifications":true,"enableBiometrics":false,"enableLocation":true,
        "showBottomNav":true,"screenOrientation":"portrait",
        "navigationTabs":[{"label":"Home","icon":"home","path":"/"},
            {"label":"Shop","icon":"cart","path":"/shop"},{"label":"Orders","icon":"list","path":"/orders"},
            {"label":"Account","icon":"person","path":"/account"},{"label":"Help","icon":"help","path":"/help"}],
        "hiddenNavPaths":["/checkout","/login","/register","/cart/pay"]}})";
}

void decodeConfiguration(benchmark::State& state) {
    const auto document = typicalDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(AppConfig::decode(document));
    // The document's length times the iterations gives the report a throughput as well as a time
    // per call.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document.size()));
}
BENCHMARK(decodeConfiguration);

void encodeConfiguration(benchmark::State& state) {
    // Decoded once, outside the timed loop, so only encode() is measured.
    const auto config = *AppConfig::decode(typicalDocument());
    for (auto _ : state)
        benchmark::DoNotOptimize(config.encode());
}
BENCHMARK(encodeConfiguration);

}  // namespace
}  // namespace tavrin
