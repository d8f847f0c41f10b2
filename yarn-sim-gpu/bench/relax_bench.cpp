// Relaxation throughput on generated knit-like patches: frames/s and sweeps/s for about 1,000,
// 10,000 and 100,000 nodes, contacts on; and a per-kernel profile of one frame with its bare
// dispatch floor (the same dispatches with an empty kernel).
//
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bin/yarn_sim_gpu_relax_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "relax_state.hpp"
#include "support/dispatch_profile.hpp"
#include "support/relax_scenes.hpp"
#include "yarn_sim/relax.hpp"

namespace {

using stitch_relax::RelaxNet;

constexpr std::uint32_t kFramesPerStep = 4;
constexpr std::uint32_t kSweeps = 4;

// A side × side patch with a cloth quad per cell (see add_patch), contacts on.
RelaxNet patch(std::uint32_t side) {
  RelaxNet n;
  yarn_sim::test_support::add_patch(n, side, {0, 0, 0}, true, 0.002f);
  yarn_sim::test_support::finish_patches(n, 20, kSweeps, 4000000000u);
  return n;
}

void BM_RelaxFrames(benchmark::State& state) {
  const RelaxNet net = patch(static_cast<std::uint32_t>(state.range(0)));
  std::optional<yarn_sim::StitchRelax> relax = yarn_sim::test_support::open_relax(net);
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const auto status = relax->step(kFramesPerStep);
    if (!status) {
      state.SkipWithError(status.error().message.c_str());
      break;
    }
    frames += kFramesPerStep;
    if (status->done) {  // settled: start over on a fresh relaxation, off the clock
      state.PauseTiming();
      relax.reset();
      relax = yarn_sim::test_support::open_relax(net);
      state.ResumeTiming();
    }
  }
  state.counters["nodes"] = static_cast<double>(net.positions.size());
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["sweeps/s"] =
      benchmark::Counter(static_cast<double>(frames * kSweeps), benchmark::Counter::kIsRate);
}

using yarn_sim::test_support::Clock;
using yarn_sim::test_support::ms_since;

// Records dispatches [first, last) of a frame in one submission and waits for it; `empty`, when
// given, replaces every kernel (and its bind group).
double time_dispatches(yarn_sim::relax::State& s, std::uint64_t first, std::uint64_t last,
                       const compute::ComputePipeline* empty) {
  const auto t0 = Clock::now();
  auto encoder = s.device.create_command_encoder({"relaxProfile"});
  {
    auto pass = encoder.begin_compute_pass({"relaxProfile"});
    if (empty) pass.set_pipeline(*empty);
    for (std::uint64_t k = first; k < last; ++k) {
      const auto d = yarn_sim::relax::frame_dispatch(s.shape, k);
      if (!empty) {
        pass.set_pipeline(s.pipelines[static_cast<std::size_t>(d.kernel)]);
        pass.set_bind_group(0, s.groups[d.colour]);
      }
      pass.dispatch_workgroups(static_cast<std::uint32_t>(d.workgroups));
    }
    pass.end();
  }
  s.queue.submit(encoder.finish());
  yarn_sim::gpu::wait_device(s.device);
  return ms_since(t0);
}

// One frame's dispatches, each alone in a submission and timed by kernel, after a few frames
// that warm up; then the whole frame in one submission, and its floor with an empty kernel.
void BM_RelaxProfile(benchmark::State& state) {
  const RelaxNet net = patch(static_cast<std::uint32_t>(state.range(0)));
  yarn_sim::StitchRelax relax = yarn_sim::test_support::open_relax(net);
  auto& s = yarn_sim::RelaxInternals::state(relax);
  const auto empty = yarn_sim::test_support::empty_kernel(s.device, 64);
  const std::uint64_t per_frame = s.shape.dispatches_per_frame();
  for (auto _ : state) {
    const auto status = relax.step(3);
    if (!status) {
      state.SkipWithError(status.error().message.c_str());
      break;
    }
    yarn_sim::test_support::KernelTimes profile;
    // Each dispatch's best of three frames: the machine may be shared.
    std::vector<double> best(per_frame, 1e30);
    for (int i = 0; i < 3; ++i)
      for (std::uint64_t k = 0; k < per_frame; ++k)
        best[k] = std::min(best[k], time_dispatches(s, k, k + 1, nullptr));
    for (std::uint64_t k = 0; k < per_frame; ++k) {
      const auto kernel = yarn_sim::relax::frame_dispatch(s.shape, k).kernel;
      auto& entry = profile[std::string(yarn_sim::relax::kernel(kernel).label)];
      entry.first += best[k];
      entry.second += 1;
    }
    double frame = 1e30, floor = 1e30;
    for (int i = 0; i < 3; ++i) {
      frame = std::min(frame, time_dispatches(s, 0, per_frame, nullptr));
      floor = std::min(floor, time_dispatches(s, 0, per_frame, &empty));
    }
    const double empty_ms = time_dispatches(s, 0, 0, nullptr);
    std::printf(
        "\nFrame of the %u-node patch (%zu colours, %u contacts): %.2f ms in one submission, "
        "bare dispatch floor %.2f ms.\nEach dispatch timed alone, best of three frames (an empty "
        "submission costs %.3f ms, included below):\n",
        s.shape.nodes, s.shape.ranges.size(), status->contacts, frame, floor, empty_ms);
    yarn_sim::test_support::print_kernel_times(profile);
    state.counters["frame_ms"] = frame;
    state.counters["floor_ms"] = floor;
  }
}

// How soon a batch of every frame a u32 can name, at the most sweeps a frame may have, gives up
// once asked to stop, after running for a second: what a relax_destroy sent during it waits for.
void BM_RelaxStopLatency(benchmark::State& state) {
  RelaxNet net = patch(static_cast<std::uint32_t>(state.range(0)));
  net.sweeps = 1024;
  yarn_sim::StitchRelax relax = yarn_sim::test_support::open_relax(net);
  double stop_ms = 0;
  for (auto _ : state) {
    std::stop_source stop;
    std::thread worker([&] { (void)relax.step(UINT32_MAX, stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto t0 = Clock::now();
    stop.request_stop();
    worker.join();
    stop_ms = ms_since(t0);
  }
  const auto status = relax.step(0);
  state.counters["stop_ms"] = stop_ms;
  state.counters["frames_run"] = status ? status->frames : 0;
  state.counters["done"] = status && status->done ? 1 : 0;
}

BENCHMARK(BM_RelaxFrames)
    ->Arg(32)
    ->Arg(100)
    ->Arg(316)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RelaxStopLatency)
    ->Arg(32)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_RelaxProfile)
    ->Arg(32)
    ->Arg(100)
    ->Arg(316)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
