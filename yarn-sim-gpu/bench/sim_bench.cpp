// Yarn simulation on generated knit-like swatches (rows of looped yarn whose neighbouring rows
// interlock and touch) of about 1,000, 10,000 and 100,000 yarn points: construction time, GPU
// bytes per yarn point, sub-steps per second for chunks of 1 and 16 steps, and a per-kernel
// profile of one detection sub-step.
//
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json LP_NUM_THREADS=2
//     build/bin/yarn_sim_gpu_sim_bench
//
// The page steps one chunk per displayed frame, so 60 chunks per second is the bar for a swatch
// to feel live.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_gpu_sink.hpp"
#include "yarn_sim/sim.hpp"
#include "yarn_sim/sim_step.hpp"

namespace {

using yarn_sim::YarnSim;
using yarn_sim::YarnSimInit;
namespace sim = yarn_sim::sim;

constexpr std::uint32_t kPointsPerLoop = 8;
constexpr float kRadius = 0.0005f;

// `rows` yarns of `loops` loops each. A loop runs forward, back over itself and forward again in
// x while rising 5 mm; rows are 3 mm apart, so every loop overlaps the next row's by 2 mm.
YarnSimInit swatch(std::uint32_t rows, std::uint32_t loops) {
  YarnSimInit init;
  const float pitch = 0.004f, gap = 0.003f, height = 0.005f;
  const float tau = 2.0f * std::numbers::pi_v<float>;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint32_t points = loops * kPointsPerLoop + 1;
    for (std::uint32_t k = 0; k < points; ++k) {
      const float s = static_cast<float>(k) / kPointsPerLoop;
      const float side = r % 2 ? -1.0f : 1.0f;
      init.positions.insert(init.positions.end(),
                            {pitch * (s - 0.25f * std::sin(tau * s)),
                             gap * static_cast<float>(r) + 0.5f * height * (1 - std::cos(tau * s)),
                             side * 0.8f * kRadius * std::sin(2 * tau * s)});
    }
    init.curveLengths.push_back(points);
    init.radiiPerCurve.push_back(kRadius);
    init.kssPerCurve.push_back(10.0f);
    init.kbtPerCurve.push_back(0.0001f);
    init.frictionPerCurve.push_back(0.2f);
    init.tensionPerCurve.push_back(0.05f);
    init.linearDensityPerCurve.push_back(0.0005f);
  }
  init.kFriction = 0.1;
  return init;
}

// Rows and loops per row of the three swatch sizes: 970, 9,951 and 100,100 points.
YarnSimInit swatch_of_size(std::int64_t size) {
  switch (size) {
    case 1000: return swatch(10, 12);
    case 10000: return swatch(31, 40);
    default: return swatch(100, 125);
  }
}

const yarn_sim::SimDevice& device() {
  static const yarn_sim::SimDevice d = [] {
    auto opened = yarn_sim::request_sim_device_async(yarn_sim::SimMemoryTier::Default);
    if (!opened) throw std::runtime_error(opened.error().message);
    return std::move(*opened);
  }();
  return d;
}

YarnSim build(const YarnSimInit& init) {
  const auto& d = device();
  auto built = YarnSim::try_new(d.device, d.queue, d.tier, init);
  if (!built) throw std::runtime_error(built.error().message);
  return std::move(*built);
}

void BM_SimConstruct(benchmark::State& state) {
  const YarnSimInit init = swatch_of_size(state.range(0));
  std::optional<YarnSim> sim;
  for (auto _ : state) {
    sim.emplace(build(init));
    state.PauseTiming();
    YarnSim::destroy(std::move(*sim));
    sim.reset();
    yarn_sim::gpu::wait_device(device().device);
    state.ResumeTiming();
  }
  const sim::Plan plan = build(init).plan();
  state.counters["points"] = plan.n_verts;
  state.counters["segments"] = plan.n_segs;
  state.counters["bytes/point"] =
      static_cast<double>(sim::gpu_bytes(plan, false)) / plan.n_verts;
  state.counters["bytes/point+render"] =
      static_cast<double>(sim::gpu_bytes(plan, true)) / plan.n_verts;
}

void BM_SimStep(benchmark::State& state) {
  const auto chunk = static_cast<std::uint32_t>(state.range(1));
  YarnSim sim = build(swatch_of_size(state.range(0)));
  sim.params().set_total_steps(4000000000u);
  sim.step(chunk);  // first submissions off the clock
  double contacts = 0;
  for (auto _ : state) contacts = sim.step(chunk).n_contacts;
  state.counters["substeps/s"] =
      benchmark::Counter(chunk, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["chunks/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["contacts"] = contacts;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Forwards to the device-backed sink, but runs every dispatch alone in a submission of its own
// and waits for it, timing each by kernel (the clears by what they clear).
class ProfilingSink final : public sim::CommandSink {
 public:
  ProfilingSink(sim::GpuSink& inner, const compute::Device& device) : inner_(inner), device_(device) {}

  void write(sim::Buf b, std::span<const std::byte> bytes) override { inner_.write(b, bytes); }
  void begin_encoder(std::string_view label) override { inner_.begin_encoder(label); }
  void begin_pass(std::string_view label) override { inner_.begin_pass(label); }
  void end_pass() override { inner_.end_pass(); }
  void copy(sim::Buf s, sim::Buf d, std::uint64_t bytes) override { inner_.copy(s, d, bytes); }
  void submit() override { inner_.submit(); }

  void write_indirect(std::uint32_t w) override { inner_.write_indirect(w); }

  void dispatch(sim::Kernel k, std::span<const sim::Group> groups, std::uint32_t w) override {
    flush();
    const auto t0 = Clock::now();
    inner_.dispatch(k, groups, w);
    flush();
    std::string key(sim::label(k));
    if (k == sim::Kernel::ClearBuffer) key += "/" + std::string(sim::label(groups[0]));
    note(key, t0);
  }

  void dispatch_indirect(sim::Kernel k, std::span<const sim::Group> groups) override {
    flush();
    const auto t0 = Clock::now();
    inner_.dispatch_indirect(k, groups);
    flush();
    note(std::string(sim::label(k)) + " (indirect)", t0);
  }

  // Kernel → (milliseconds, dispatches).
  std::map<std::string, std::pair<double, int>> profile;

 private:
  void note(const std::string& key, Clock::time_point t0) {
    auto& entry = profile[key];
    entry.first += ms_since(t0);
    entry.second += 1;
  }

  // Submits what is recorded, waits, and reopens an encoder with a pass.
  void flush() {
    inner_.end_pass();
    inner_.submit();
    yarn_sim::gpu::wait_device(device_);
    inner_.begin_encoder("profile");
    inner_.begin_pass("");
  }

  sim::GpuSink& inner_;
  const compute::Device& device_;
};

struct Parts {
  sim::Plan plan;
  sim::Buffers buffers;
  sim::Objects objects;
  sim::Params params;
  std::vector<float> host;
};

Parts parts_of(const YarnSimInit& init) {
  const auto& d = device();
  auto data = yarn_sim::try_build_sim_data(init);
  auto plan = sim::make_plan(data.value(), init, d.tier).value();
  auto buffers = sim::create_buffers(d.device, d.queue, plan, *data);
  auto objects = sim::create_objects(d.device, plan, buffers);
  sim::Params params(plan.max_radius, init.kFriction, plan.friction_coeff);
  params.set_total_steps(4000000000u);
  return {plan, buffers, objects, params, data->pos};
}

// Wall time of one sub-step recorded through `sink`, waited for.
double time_sub_step(sim::CommandSink& sink, Parts& p, sim::SceneBounds& bounds) {
  const auto t0 = Clock::now();
  sim::record_rounds(sink, p.plan, p.params, p.host, bounds, 1);
  yarn_sim::gpu::wait_device(device().device);
  return ms_since(t0);
}

void print_profile(std::int64_t size, const ProfilingSink& prof, double detect_ms, double plain_ms,
                   double empty_ms) {
  std::vector<std::pair<std::string, std::pair<double, int>>> rows(prof.profile.begin(),
                                                                   prof.profile.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  double total = 0;
  for (const auto& r : rows) total += r.second.first;
  std::printf("\nDetection sub-step of the %lld-point swatch: %.2f ms (a sub-step without "
              "detection: %.2f ms).\nEach dispatch timed alone (an empty submission costs "
              "%.3f ms, included below):\n",
              static_cast<long long>(size), detect_ms, plain_ms, empty_ms);
  for (const auto& [name, t] : rows)
    std::printf("  %-28s %4d x  %8.2f ms  %5.1f %%\n", name.c_str(), t.second, t.first,
                100.0 * t.first / total);
}

void BM_SimDetectionProfile(benchmark::State& state) {
  Parts p = parts_of(swatch_of_size(state.range(0)));
  const auto& d = device();
  sim::GpuSink gpu(d.device, d.queue, p.buffers, p.objects, nullptr);
  sim::SceneBounds bounds{};
  for (auto _ : state) {
    time_sub_step(gpu, p, bounds);  // stepCount 0: detection, warms up
    time_sub_step(gpu, p, bounds);  // stepCount 1: none
    const double detect_ms = time_sub_step(gpu, p, bounds);
    const double plain_ms = time_sub_step(gpu, p, bounds);
    ProfilingSink prof(gpu, d.device);
    sim::record_rounds(prof, p.plan, p.params, p.host, bounds, 1);  // stepCount 4: detection
    yarn_sim::gpu::wait_device(d.device);
    const auto t0 = Clock::now();
    gpu.begin_encoder("empty");
    gpu.submit();
    yarn_sim::gpu::wait_device(d.device);
    const double empty_ms = ms_since(t0);
    state.counters["detect_ms"] = detect_ms;
    state.counters["plain_ms"] = plain_ms;
    print_profile(state.range(0), prof, detect_ms, plain_ms, empty_ms);
  }
}

BENCHMARK(BM_SimConstruct)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SimConstruct)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SimStep)
    ->Args({1000, 1})->Args({1000, 16})->Args({10000, 1})->Args({10000, 16})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimStep)->Args({100000, 1})->Args({100000, 16})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SimDetectionProfile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
