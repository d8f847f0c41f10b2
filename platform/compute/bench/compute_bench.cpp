// Costs of the compute layer on the test adapter: one dispatch with the layer's barriers, direct
// and indirect (of 0 workgroups too), queue writes and mapped reads.
//
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json LP_NUM_THREADS=2
//   build/bin/compute_compute_bench
//
// Times are wall-clock: the driver works on threads of its own.

#include <compute/compute.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <vector>

namespace {

using namespace compute;

Device bench_device() {
  static Device device =
      Instance::create().request_adapter().value().request_device({.label = "bench"}).value();
  return device;
}

ComputePipeline empty_kernel(const Device& device) {
  auto module =
      device.create_shader_module({"empty", "layout(local_size_x = 64) in;\nvoid main() {}\n"});
  return device.create_compute_pipeline(
      {"empty", device.create_pipeline_layout({"empty", {}}), module});
}

void wait(const Device& device) {
  if (!device.poll(PollType::Wait)) throw std::runtime_error("poll failed");
}

// One submission holding one dispatch: recording, submit and the wait for it.
void BM_SubmitOneDispatch(benchmark::State& state) {
  const auto device = bench_device();
  const auto pipeline = empty_kernel(device);
  const auto groups = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto encoder = device.create_command_encoder({"one"});
    auto pass = encoder.begin_compute_pass();
    pass.set_pipeline(pipeline);
    pass.dispatch_workgroups(groups);
    pass.end();
    device.queue().submit(encoder.finish());
    wait(device);
  }
}
BENCHMARK(BM_SubmitOneDispatch)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 100 dispatches in one pass, each followed by the layer's barrier: the cost of a dispatch.
void BM_DispatchInPass(benchmark::State& state) {
  const auto device = bench_device();
  const auto pipeline = empty_kernel(device);
  const auto groups = static_cast<std::uint32_t>(state.range(0));
  constexpr int kDispatches = 100;
  for (auto _ : state) {
    auto encoder = device.create_command_encoder({"many"});
    auto pass = encoder.begin_compute_pass();
    pass.set_pipeline(pipeline);
    for (int i = 0; i < kDispatches; ++i) pass.dispatch_workgroups(groups);
    pass.end();
    device.queue().submit(encoder.finish());
    wait(device);
  }
  state.SetItemsProcessed(state.iterations() * kDispatches);
}
BENCHMARK(BM_DispatchInPass)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same with indirect dispatches whose counts sit in a buffer: 0 is what a pass costs when
// earlier work has found it nothing to do.
void BM_IndirectDispatchInPass(benchmark::State& state) {
  const auto device = bench_device();
  const auto pipeline = empty_kernel(device);
  const std::uint32_t counts[3] = {static_cast<std::uint32_t>(state.range(0)), 1, 1};
  auto args =
      device.create_buffer_init("args", std::as_bytes(std::span(counts)), BufferUsages::INDIRECT);
  constexpr int kDispatches = 100;
  for (auto _ : state) {
    auto encoder = device.create_command_encoder({"many"});
    auto pass = encoder.begin_compute_pass();
    pass.set_pipeline(pipeline);
    for (int i = 0; i < kDispatches; ++i) pass.dispatch_workgroups_indirect(args);
    pass.end();
    device.queue().submit(encoder.finish());
    wait(device);
  }
  state.SetItemsProcessed(state.iterations() * kDispatches);
}
BENCHMARK(BM_IndirectDispatchInPass)
    ->Arg(0)
    ->Arg(1)
    ->Arg(256)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A queue write of the whole buffer, submitted and waited for.
void BM_QueueWrite(benchmark::State& state) {
  const auto device = bench_device();
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::vector<std::byte> data(bytes, std::byte{7});
  auto buffer =
      device.create_buffer({"target", bytes, BufferUsages::STORAGE | BufferUsages::COPY_DST});
  device.queue().write_buffer(buffer, 0, data);  // the staging memory, made once
  wait(device);
  for (auto _ : state) {
    device.queue().write_buffer(buffer, 0, data);
    wait(device);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_QueueWrite)->Arg(1 << 20)->Arg(64 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Read-back as the simulation does it: copy into a staging buffer, map, copy out, unmap.
void BM_MappedRead(benchmark::State& state) {
  const auto device = bench_device();
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::vector<std::byte> data(bytes, std::byte{3});
  auto source =
      device.create_buffer_init("source", data, BufferUsages::STORAGE | BufferUsages::COPY_SRC);
  auto staging =
      device.create_buffer({"staging", bytes, BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  std::vector<std::byte> out(bytes);
  for (auto _ : state) {
    auto encoder = device.create_command_encoder({"readback"});
    encoder.copy_buffer_to_buffer(source, 0, staging, 0, bytes);
    device.queue().submit(encoder.finish());
    staging.map_async(MapMode::Read, 0, bytes, [](std::expected<void, Error> r) {
      if (!r) throw std::runtime_error(r.error().message);
    });
    wait(device);
    std::memcpy(out.data(), staging.get_mapped_range(0, bytes).data(), bytes);
    staging.unmap();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MappedRead)->Arg(1 << 20)->Arg(64 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
