#pragma once
// A thin WebGPU-shaped compute layer over Vulkan. Handles are cheap to copy and share one object;
// releasing a handle never destroys what other handles or submitted work still use.
//
//   auto instance = compute::Instance::create();
//   auto adapter = instance.request_adapter().value();
//   auto device = adapter.request_device({.label = "sim"}).value();
//   auto queue = device.queue();
//   auto data = device.create_buffer({"data", 1024, BufferUsages::STORAGE |
//   BufferUsages::COPY_SRC}); auto staging = device.create_buffer({"staging", 1024,
//   BufferUsages::MAP_READ | BufferUsages::COPY_DST}); auto layout =
//   device.create_bind_group_layout({"l", {{0, BufferBindingType::Storage}}}); auto group =
//   device.create_bind_group({"g", layout, {{0, data}}}); auto module =
//   device.create_shader_module({"k", "layout(local_size_x = 64) in; ..."}); auto pipeline =
//   device.create_compute_pipeline(
//       {"k", device.create_pipeline_layout({"k", {layout}}), module});
//   auto encoder = device.create_command_encoder({"step"});
//   { auto pass = encoder.begin_compute_pass();
//     pass.set_pipeline(pipeline); pass.set_bind_group(0, group); pass.dispatch_workgroups(4);
//     pass.end(); }
//   encoder.copy_buffer_to_buffer(data, 0, staging, 0, 1024);
//   queue.submit(encoder.finish());
//   staging.map_async(MapMode::Read, 0, 1024, [](std::expected<void, Error> r) { ... });
//   device.poll(PollType::Wait);            // runs the callback on this thread
//   auto bytes = staging.get_mapped_range(0, 1024); ...; staging.unmap();
//
// Threads: a device and everything made from it are used by one thread at a time; map callbacks
// run on the thread that polls (poll, wait_for).

#include <compute/binding.hpp>
#include <compute/buffer.hpp>
#include <compute/command.hpp>
#include <compute/device.hpp>
#include <compute/instance.hpp>
#include <compute/pipeline.hpp>
#include <compute/shader.hpp>
#include <compute/types.hpp>
