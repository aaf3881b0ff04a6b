/*
 * Times tab selection and configuration updates in a shell store on the simulated platform. Each
 * benchmark builds its own Shell, so no sessions carry over from one to the next.
 */
#include <benchmark/benchmark.h>

#include "ports/sim/SimPlatform.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

// A store with four tabs on the simulated platform.
struct Shell {
    Shell() {
        config.features.navigationTabs = {
            {"A", "a", "/a"}, {"B", "b", "/b"}, {"C", "c", "/c"}, {"D", "d", "/d"}};
        store->update(config);
    }

    SimPlatform platform;
    std::shared_ptr<PushNotificationService> push =
        PushNotificationService::create(platform.pushPlatform());
    AppConfig config{"https://shop.example.com"};
    // Members are initialised in declaration order: the session factory takes push, which is made
    // from platform, so both must stand above the store.
    std::shared_ptr<ShellStore> store =
        ShellStore::create(platform.loop, platform.defaults, platform.sessionFactory(*push));
};

void switchBetweenLiveTabs(benchmark::State& state) {
    Shell shell;
    shell.store->select("/a");
    shell.store->select("/b");
    // The setup leaves /b selected, so starting with /a makes every iteration a real change of
    // tab.
    bool first = true;
    for (auto _ : state) {
        shell.store->select(first ? "/a" : "/b");
        first = !first;
    }
}
BENCHMARK(switchBetweenLiveTabs);

// Four tabs in turn: every selection releases one session into a snapshot and rebuilds another.
void releaseAndRestoreFromSnapshots(benchmark::State& state) {
    Shell shell;
    const char* order[] = {"/a", "/b", "/c", "/d"};
    std::size_t next = 0;
    for (auto _ : state) {
        shell.store->select(order[next]);
        next = (next + 1) % 4;
    }
}
BENCHMARK(releaseAndRestoreFromSnapshots);

void updateKeepingTheSite(benchmark::State& state) {
    Shell shell;
    shell.store->select("/a");
    shell.store->select("/b");
    auto recoloured = shell.config;
    for (auto _ : state) {
        // Flipping the colour makes each update differ from the one before; the site's address
        // stays the same.
        recoloured.primaryColor = recoloured.primaryColor == "#000000" ? "#FFFFFF" : "#000000";
        shell.store->update(recoloured);
    }
}
BENCHMARK(updateKeepingTheSite);

}  // namespace
}  // namespace tavrin
