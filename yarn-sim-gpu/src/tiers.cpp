// Memory tiers, the adapter check, the simulation device and the tier probe.

#include "yarn_sim/tiers.hpp"

namespace yarn_sim {
namespace {

// A tier's storage binding size is a whole multiple of this step; the Mid tier needs two steps of
// both binding size and buffer size.
constexpr std::uint64_t kTierStep = 134217728;
constexpr std::uint64_t kMidBytes = 2 * kTierStep;

bool holds_mid(std::uint64_t storage_binding, std::uint64_t buffer) {
  return storage_binding >= kMidBytes && buffer >= kMidBytes;
}

// Gives Mid when both limits hold two steps and Default otherwise. It is applied both to an
// adapter's limits and to the limits a device was actually granted.
SimMemoryTier tier_of(const compute::Limits& limits) {
  return holds_mid(limits.max_storage_buffer_binding_size, limits.max_buffer_size)
             ? SimMemoryTier::Mid
             : SimMemoryTier::Default;
}

// Uses the instance from sim_instance_and_options, which asks for a high-performance, non-fallback
// adapter; a failed request becomes no_adapter.
std::expected<compute::Adapter, SimError> sim_adapter(const SimGpuOptions& gpu) {
  auto [instance, options] = sim_instance_and_options(gpu);
  auto adapter = instance.request_adapter(options);
  if (!adapter) return std::unexpected(SimError::no_adapter(adapter.error().message));
  return std::move(*adapter);
}

}  // namespace

std::string_view to_text(SimMemoryTier tier) {
  return tier == SimMemoryTier::Mid ? "mid" : "default";
}

// Grows linearly with the enumerator's value, one step for each value plus one, so a higher tier
// binds more.
std::uint64_t binding_size(SimMemoryTier tier) {
  return (static_cast<std::uint64_t>(tier) + 1) * kTierStep;
}

SimInstanceAndOptions sim_instance_and_options(const SimGpuOptions& gpu) {
  auto descriptor = compute::InstanceDescriptor::from_env();
  descriptor.environment = gpu.environment;
  return {
      compute::Instance::create(descriptor),
      compute::RequestAdapterOptions{.power_preference = compute::PowerPreference::HighPerformance,
                                     .force_fallback_adapter = false}};
}

// The tier is checked first, so an adapter short on both memory and compute limits reports
// tier_unsupported. Storage buffers per stage, work-group x size and invocations are then each
// compared with kSimAdapterNeeds.
std::expected<void, SimError> check_adapter_supports(const compute::Limits& limits,
                                                     SimMemoryTier tier) {
  if (tier == SimMemoryTier::Mid &&
      !holds_mid(limits.max_storage_buffer_binding_size, limits.max_buffer_size))
    return std::unexpected(
        SimError::tier_unsupported(to_text(SimMemoryTier::Default), to_text(SimMemoryTier::Mid),
                                   limits.max_storage_buffer_binding_size, limits.max_buffer_size));
  if (limits.max_storage_buffers_per_shader_stage < kSimAdapterNeeds.storage_buffers ||
      limits.max_compute_workgroup_size_x < kSimAdapterNeeds.work_group ||
      limits.max_compute_invocations_per_workgroup < kSimAdapterNeeds.invocations)
    return std::unexpected(SimError::adapter_too_small(
        limits.max_storage_buffers_per_shader_stage, limits.max_compute_workgroup_size_x,
        limits.max_compute_invocations_per_workgroup));
  return {};
}

// Starts from the library defaults and raises only the two memory limits; the binding size is
// narrowed to 32 bits for the field.
compute::Limits sim_device_limits(SimMemoryTier tier) {
  auto limits = compute::Limits::defaults();
  limits.max_storage_buffer_binding_size = static_cast<std::uint32_t>(binding_size(tier));
  limits.max_buffer_size = kSimMaxBufferSize;
  return limits;
}

// Opens a device with the requested tier's limits, then rereads what was granted. A device that
// lands in another tier is dropped and reported as tier_differs rather than used.
std::expected<SimDevice, SimError> request_sim_device_async(SimMemoryTier tier,
                                                            const SimGpuOptions& gpu) {
  auto adapter = sim_adapter(gpu);
  if (!adapter) return std::unexpected(std::move(adapter.error()));
  if (auto supported = check_adapter_supports(adapter->limits(), tier); !supported)
    return std::unexpected(std::move(supported.error()));
  auto device =
      adapter->request_device({.label = "yarn-sim", .required_limits = sim_device_limits(tier)});
  if (!device) return std::unexpected(SimError::open_failed(to_text(tier), device.error().message));
  const SimMemoryTier granted = tier_of(device->limits());
  if (granted != tier)  // the device handle goes with this return
    return std::unexpected(SimError::tier_differs(to_text(granted), to_text(tier)));
  auto queue = device->queue();
  return SimDevice{adapter->info(), std::move(*device), std::move(queue), granted};
}

// Checks the adapter only against Default's needs, then reports the highest tier its limits hold,
// without opening a device.
std::expected<SimMemoryTier, SimError> probe_sim_tier_async(const SimGpuOptions& gpu) {
  auto adapter = sim_adapter(gpu);
  if (!adapter) return std::unexpected(std::move(adapter.error()));
  if (auto supported = check_adapter_supports(adapter->limits(), SimMemoryTier::Default);
      !supported)
    return std::unexpected(std::move(supported.error()));
  return tier_of(adapter->limits());
}

}  // namespace yarn_sim
