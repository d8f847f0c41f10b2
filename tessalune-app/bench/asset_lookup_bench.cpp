// Cost of one asset lookup (hash, displacement, index, comparison, then decoding) and of one
// command check, on the compiled-in data.
#include <benchmark/benchmark.h>

#include "app/context.hpp"

namespace {

void BM_AssetMiss(benchmark::State& state) {
  const auto table = app::compiled_asset_table();
  for (auto _ : state) benchmark::DoNotOptimize(table.get("/tessalune/not-there.js"));
}
BENCHMARK(BM_AssetMiss);

void BM_AssetHitDecode(benchmark::State& state) {
  const auto table = app::compiled_asset_table();
  for (auto _ : state) benchmark::DoNotOptimize(table.get("/index.html"));
}
BENCHMARK(BM_AssetHitDecode);

void BM_CommandCheck(benchmark::State& state) {
  const auto context = app::main::inner(app::compiled_asset_table());
  const desktop::CommandCaller caller{"http://localhost:8080/index.html", "main", false};
  for (auto _ : state)
    benchmark::DoNotOptimize(context.authority->check("plugin:yarn-sim|step", caller));
}
BENCHMARK(BM_CommandCheck);

}  // namespace

BENCHMARK_MAIN();
