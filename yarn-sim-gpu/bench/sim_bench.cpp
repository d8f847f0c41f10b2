// Yarn simulation on generated knit-like swatches (rows of looped yarn whose neighbouring rows
// interlock and touch) of about 1,000, 10,000 and 100,000 yarn points: construction time, GPU
// bytes per yarn point, sub-steps per second for chunks of 1 and 16 steps, and a per-kernel
// profile of one detection sub-step with the refit passes that ran and the bare dispatch floor
// (the same sequence with empty kernels) of a detection and a plain sub-step. Timed alone, a
// small kernel mostly shows the cost of a submission and a wait, so the profile also gives each
// kernel set's cost inside the sequence: the floor with that set running for real, less the
// floor (best of nine, so differences below a few tenths of a millisecond are noise).
//
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json LP_NUM_THREADS=2
//     build/bin/yarn_sim_gpu_sim_bench
//
// The page steps one chunk per displayed frame, so 60 chunks per second is the bar for a swatch
// to feel live.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "sim_gpu_sink.hpp"
#include "sim_state.hpp"
#include "sim_step.hpp"
#include "sim_window.hpp"
#include "support/dispatch_profile.hpp"
#include "support/sim_scenes.hpp"
#include "yarn_sim/sim.hpp"

namespace {

using yarn_sim::YarnSim;
using yarn_sim::YarnSimInit;
namespace sim = yarn_sim::sim;

// The tests' looped swatch with the friction coefficient the benchmarks have always used.
YarnSimInit swatch(std::uint32_t rows, std::uint32_t loops) {
  YarnSimInit init = yarn_sim::test_support::looped_swatch(rows, loops);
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
  const sim::Plan plan = yarn_sim::SimInternals::state(build(init)).plan;
  state.counters["points"] = plan.n_verts;
  state.counters["segments"] = plan.n_segs;
  state.counters["bytes/point"] = static_cast<double>(sim::gpu_bytes(plan, false)) / plan.n_verts;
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

using yarn_sim::test_support::Clock;
using yarn_sim::test_support::ms_since;

// The first word of `buffer` (COPY_SRC, at least 16 bytes) as on the device now.
std::uint32_t first_word(const compute::Buffer& buffer) {
  const auto& d = device();
  const auto staging = d.device.create_buffer(
      {"firstWord", 16, compute::BufferUsages::MAP_READ | compute::BufferUsages::COPY_DST});
  const auto encoder = d.device.create_command_encoder({"firstWord"});
  encoder.copy_buffer_to_buffer(buffer, 0, staging, 0, 16);
  d.queue.submit(encoder.finish());
  auto read = yarn_sim::gpu::map_read(staging, 16, "firstWord");
  yarn_sim::gpu::wait_device(d.device);
  return std::move(read).u32s().value().at(0);
}

// Forwards to the device-backed sink, but runs every dispatch alone in a submission of its own
// and waits for it, timing each by kernel (the clears by what they clear).
class ProfilingSink final : public sim::CommandSink {
 public:
  ProfilingSink(sim::GpuSink& inner, const compute::Device& device)
      : inner_(inner), device_(device) {}

  void write(sim::Buf b, std::span<const std::byte> bytes) override { inner_.write(b, bytes); }
  void begin_encoder(std::string_view label) override { inner_.begin_encoder(label); }
  void begin_pass(std::string_view label) override { inner_.begin_pass(label); }
  void end_pass() override { inner_.end_pass(); }
  void copy(sim::Buf s, sim::Buf d, std::uint64_t bytes) override { inner_.copy(s, d, bytes); }
  void submit() override { inner_.submit(); }
  void wait_until_in_flight(std::uint32_t n) override { inner_.wait_until_in_flight(n); }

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
    if (first_word(inner_.indirect_args()) != 0) ++indirect_run;
    const auto t0 = Clock::now();
    inner_.dispatch_indirect(k, groups);
    flush();
    note(std::string(sim::label(k)) + " (indirect)", t0);
  }

  yarn_sim::test_support::KernelTimes profile;
  // Indirect dispatches whose counts were not 0 when they ran.
  std::uint32_t indirect_run = 0;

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

// The bare dispatch floor: the same encoders, passes, copies and queue writes, and the same
// dispatches with their workgroup counts, but every kernel empty and without bind groups. Of
// the indirect dispatches the first `indirect_run` run with the counts last written, the rest
// with counts of 0, as the real refit leaves them. Kernels that `real` picks run as themselves
// instead, on whatever their buffers hold, so that floor plus one kernel set, less the floor,
// is that set's cost inside the sequence.
class FloorSink final : public sim::CommandSink {
 public:
  using Pick = std::function<bool(sim::Kernel, std::span<const sim::Group>)>;

  // Queue writes go through `gpu`; its pipelines, groups and indirect counts serve the kernels
  // that run for real.
  FloorSink(sim::GpuSink& gpu, std::uint32_t indirect_run, Pick real = {})
      : gpu_(gpu), indirect_run_(indirect_run), real_(std::move(real)) {
    const auto& d = device();
    empty_ = yarn_sim::test_support::empty_kernel(d.device, 256);
    const std::uint32_t zero[4] = {0, 1, 1, 0};
    zero_args_ = d.device.create_buffer_init("zeroArgs", std::as_bytes(std::span(zero)),
                                             compute::BufferUsages::INDIRECT);
  }

  void write(sim::Buf b, std::span<const std::byte> bytes) override { gpu_.write(b, bytes); }
  void write_indirect(std::uint32_t w) override {
    workgroups_ = w;
    gpu_.write_indirect(w);
  }
  void begin_encoder(std::string_view label) override {
    encoder_ = device().device.create_command_encoder({std::string(label)});
    seen_ = 0;
  }
  void begin_pass(std::string_view label) override {
    pass_ = encoder_.begin_compute_pass({std::string(label)});
  }
  void dispatch(sim::Kernel k, std::span<const sim::Group> groups, std::uint32_t w) override {
    bind(k, groups);
    pass_->dispatch_workgroups(w);
  }
  void dispatch_indirect(sim::Kernel k, std::span<const sim::Group> groups) override {
    if (bind(k, groups))
      pass_->dispatch_workgroups_indirect(gpu_.indirect_args());
    else if (seen_++ < indirect_run_)
      pass_->dispatch_workgroups(workgroups_);
    else
      pass_->dispatch_workgroups_indirect(zero_args_);
  }
  void end_pass() override {
    pass_->end();
    pass_.reset();
  }
  void copy(sim::Buf s, sim::Buf d, std::uint64_t bytes) override {
    encoder_.copy_buffer_to_buffer(gpu_.buffer(s), 0, gpu_.buffer(d), 0, bytes);
  }
  void submit() override {
    submitted_.add(device().queue.submit(encoder_.finish()));
    encoder_ = {};
  }
  void wait_until_in_flight(std::uint32_t n) override { submitted_.shrink_to(device().device, n); }

 private:
  // Sets the kernel's own pipeline and groups when it is to run for real, else the empty one.
  bool bind(sim::Kernel k, std::span<const sim::Group> groups) {
    const bool real = real_ && real_(k, groups);
    pass_->set_pipeline(real ? gpu_.pipeline(k) : empty_);
    if (real)
      for (std::uint32_t g = 0; g < groups.size(); ++g)
        pass_->set_bind_group(g, gpu_.group(groups[g]));
    return real;
  }

  sim::GpuSink& gpu_;
  std::uint32_t indirect_run_;
  Pick real_;
  std::uint32_t workgroups_ = 0;
  std::uint32_t seen_ = 0;
  compute::ComputePipeline empty_;
  compute::Buffer zero_args_;
  compute::CommandEncoder encoder_;
  std::optional<compute::ComputePass> pass_;
  sim::SubmissionWindow submitted_;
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

// The fastest of nine detection sub-steps and of the nine plain ones between them.
std::pair<double, double> best_pair(sim::CommandSink& sink, Parts& p, sim::SceneBounds& bounds) {
  double detect = 1e30, plain = 1e30;
  for (int i = 0; i < 9; ++i) {
    detect = std::min(detect, time_sub_step(sink, p, bounds));
    plain = std::min(plain, time_sub_step(sink, p, bounds));
  }
  return {detect, plain};
}

// best_pair after a detection and a plain sub-step off the clock (pipelines' first use).
std::pair<double, double> warmed_best_pair(sim::CommandSink& sink, Parts& p,
                                           sim::SceneBounds& bounds) {
  time_sub_step(sink, p, bounds);
  time_sub_step(sink, p, bounds);
  return best_pair(sink, p, bounds);
}

// Kernel sets whose cost inside the sequence the profile measures: each runs for real on top of
// the bare floor, with the clear its kernels depend on (the refit needs its flags cleared to do
// any work).
struct KernelSet {
  const char* name;
  std::vector<sim::Kernel> kernels;
  std::optional<sim::Group> clear;  // the clearBuffer dispatch of this group runs too

  bool picks(sim::Kernel k, std::span<const sim::Group> groups) const {
    if (k == sim::Kernel::ClearBuffer) return clear && groups[0] == *clear;
    return std::find(kernels.begin(), kernels.end(), k) != kernels.end();
  }
};

std::vector<KernelSet> kernel_sets() {
  using K = sim::Kernel;
  using G = sim::Group;
  const std::vector<K> count{K::RadixCount};
  const std::vector<K> scans{K::RadixScanBlock, K::RadixScanSums, K::RadixScanAdd};
  const std::vector<K> scatter{K::RadixScatter};
  std::vector<K> sort = count;
  sort.insert(sort.end(), scans.begin(), scans.end());
  sort.insert(sort.end(), scatter.begin(), scatter.end());
  return {
      {"step begin/end, prediction, limits",
       {K::InitIterate, K::PredictPos, K::EndIterate, K::StepLimits},
       {}},
      {"boxes and Morton codes", {K::BuildAabbs, K::MortonCodes}, {}},
      {"radix sort (8 passes)", sort, G::ClearHist},
      {"  of which clear and count", count, G::ClearHist},
      {"  of which the three scans", scans, {}},
      {"  of which scatter", scatter, {}},
      {"tree build", {K::LbvhBuild}, {}},
      {"tree refit (with its flags cleared)", {K::LbvhRefit}, G::ClearFlags},
      {"tree query", {K::LbvhQuery}, G::ClearCols},
      {"contacts (clear, accumulate)", {K::ContactAccumulate}, G::ClearContact},
      {"cosseratItr", {K::CosseratItr}, {}},
      {"quaternionItrP0/P1", {K::QuaternionItrP0, K::QuaternionItrP1}, {}},
  };
}

void print_profile(std::int64_t size, const ProfilingSink& prof, double detect_ms, double plain_ms,
                   double empty_ms, double detect_floor_ms, double plain_floor_ms) {
  std::printf(
      "\nDetection sub-step of the %lld-point swatch: %.2f ms (a sub-step without "
      "detection: %.2f ms).\nEach dispatch timed alone (an empty submission costs "
      "%.3f ms, included below):\n",
      static_cast<long long>(size), detect_ms, plain_ms, empty_ms);
  yarn_sim::test_support::print_kernel_times(prof.profile);
  std::printf(
      "Refit passes that ran: %u. Bare dispatch floor (same sequence, empty kernels): "
      "detection %.2f ms (ratio %.2f), plain %.2f ms (ratio %.2f).\n",
      prof.indirect_run, detect_floor_ms, detect_ms / detect_floor_ms, plain_floor_ms,
      plain_ms / plain_floor_ms);
}

void BM_SimDetectionProfile(benchmark::State& state) {
  Parts p = parts_of(swatch_of_size(state.range(0)));
  const auto& d = device();
  sim::GpuSink gpu(d.device, d.queue, p.buffers, p.objects, nullptr);
  sim::SceneBounds bounds{};
  for (auto _ : state) {
    time_sub_step(gpu, p, bounds);  // stepCount 0: detection, warms up
    time_sub_step(gpu, p, bounds);  // stepCount 1: none
    const auto [detect_ms, plain_ms] = best_pair(gpu, p, bounds);
    ProfilingSink prof(gpu, d.device);
    sim::record_rounds(prof, p.plan, p.params, p.host, bounds, 1);  // stepCount 4: detection
    yarn_sim::gpu::wait_device(d.device);
    time_sub_step(gpu, p, bounds);  // stepCount 5: none
    FloorSink floor(gpu, prof.indirect_run);
    const auto [detect_floor_ms, plain_floor_ms] = warmed_best_pair(floor, p, bounds);
    const std::vector<KernelSet> sets = kernel_sets();
    std::vector<std::pair<double, double>> set_ms;
    for (const KernelSet& set : sets) {
      FloorSink partly(gpu, prof.indirect_run,
                       [&set](sim::Kernel k, auto groups) { return set.picks(k, groups); });
      set_ms.push_back(warmed_best_pair(partly, p, bounds));
    }
    const auto t0 = Clock::now();
    gpu.begin_encoder("empty");
    gpu.submit();
    yarn_sim::gpu::wait_device(d.device);
    const double empty_ms = ms_since(t0);
    state.counters["detect_ms"] = detect_ms;
    state.counters["plain_ms"] = plain_ms;
    state.counters["detect_floor_ms"] = detect_floor_ms;
    state.counters["plain_floor_ms"] = plain_floor_ms;
    state.counters["detect/floor"] = detect_ms / detect_floor_ms;
    state.counters["plain/floor"] = plain_ms / plain_floor_ms;
    state.counters["refit_passes_run"] = prof.indirect_run;
    print_profile(state.range(0), prof, detect_ms, plain_ms, empty_ms, detect_floor_ms,
                  plain_floor_ms);
    std::printf("Inside the sequence (floor with one set running for real, less the floor):\n");
    for (std::size_t i = 0; i < set_ms.size(); ++i)
      std::printf("  %-36s detection %+7.2f ms, plain %+7.2f ms\n", sets[i].name,
                  set_ms[i].first - detect_floor_ms, set_ms[i].second - plain_floor_ms);
  }
}

// How soon a chunk of every step a u32 can name gives up once asked to stop, after running for
// a second: what a destroy sent during it waits for.
void BM_SimStopLatency(benchmark::State& state) {
  YarnSim sim = build(swatch_of_size(state.range(0)));
  sim.params().set_total_steps(4000000000u);
  double stop_ms = 0;
  std::uint32_t steps = 0;
  for (auto _ : state) {
    std::stop_source stop;
    std::thread worker([&] { steps = sim.step(UINT32_MAX, stop.get_token()).steps_completed; });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto t0 = Clock::now();
    stop.request_stop();
    worker.join();
    stop_ms = ms_since(t0);
  }
  state.counters["stop_ms"] = stop_ms;
  state.counters["steps_run"] = steps;
}

BENCHMARK(BM_SimConstruct)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_SimConstruct)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SimStep)
    ->Args({1000, 1})
    ->Args({1000, 16})
    ->Args({10000, 1})
    ->Args({10000, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SimStep)
    ->Args({100000, 1})
    ->Args({100000, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_SimStopLatency)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SimDetectionProfile)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
