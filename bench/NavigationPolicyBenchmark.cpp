/*
 * Times the navigation policy of one site on fixed addresses: resolving, testing, extracting a
 * path and building the policy itself. The shared policy exists before the benchmarks run, so the
 * cost of building it shows in constructPolicy alone.
 */
#include <benchmark/benchmark.h>

#include "src/shell/NavigationPolicy.h"

namespace tavrin {
namespace {

const NavigationPolicy policy("https://shop.example.com/app/");

void resolveRelative(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(policy.resolve("../orders/7?tab=2#details"));
}
BENCHMARK(resolveRelative);

void resolveExternal(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(policy.resolve("https://other.example.net/x"));
}
BENCHMARK(resolveExternal);

void isInternal(benchmark::State& state) {
    // Parsed outside the loop; the upper-case host and explicit port 443 spell the site
    // differently from the policy's base address.
    const auto url = *Url::parse("https://SHOP.example.com:443/orders/7?tab=2");
    for (auto _ : state)
        benchmark::DoNotOptimize(policy.isInternal(url));
}
BENCHMARK(isInternal);

void constructPolicy(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(NavigationPolicy("https://shop.example.com/app/"));
}
BENCHMARK(constructPolicy);

void pathOfHashRoute(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(NavigationPolicy::path("https://shop.example.com/#/orders/7?x=1"));
}
BENCHMARK(pathOfHashRoute);

}  // namespace
}  // namespace tavrin
