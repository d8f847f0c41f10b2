#pragma once
// Memory tiers, the adapter check and the simulation's own device.
//
// A memory tier fixes the largest storage-buffer binding the simulation asks of its device:
// 128 MiB at the default tier, 256 MiB at mid, chosen when the adapter can bind and hold that
// much. The tier is probed once at startup; every device the simulation opens afterwards must
// give that same tier, or the page is told to reload.
//
// The two functions named `..._async` block: they return once the GPU layer has answered. Run
// them on a thread that may block (the simulation worker; for the probe, the asynchronous
// runtime's pool for blocking work), never on a runtime's event threads.

#include "yarn_sim/adapter_needs.hpp"
#include "yarn_sim/error.hpp"

#include <compute/compute.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

namespace yarn_sim {

// Decides the largest storage-buffer binding: (index + 1) × 128 MiB.
enum class SimMemoryTier : std::uint8_t { Default = 0, Mid = 1 };

// "default" or "mid".
std::string_view to_text(SimMemoryTier tier);

// 134,217,728 bytes for default, 268,435,456 for mid.
std::uint64_t binding_size(SimMemoryTier tier);

// The largest buffer asked of every simulation device, at both tiers.
inline constexpr std::uint64_t kSimMaxBufferSize = 268435456;

struct SimInstanceAndOptions {
  compute::Instance instance;
  compute::RequestAdapterOptions options;
};

// How the simulation reaches the GPU: the compute environment its instances hold (tests pass a
// fake one, see compute/testing.hpp).
struct SimGpuOptions {
  std::shared_ptr<const compute::Environment> environment = compute::real_environment();
};

// A new instance (environment variables apply, see compute::InstanceDescriptor::from_env) holding
// `gpu.environment`, and the adapter options: high performance, no forced fallback adapter. Any
// thread; cannot fail.
SimInstanceAndOptions sim_instance_and_options(const SimGpuOptions& gpu = {});

// Whether an adapter with these limits can run the simulation at `tier`: tier_unsupported
// (mid only) or adapter_too_small. Pure.
std::expected<void, SimError> check_adapter_supports(const compute::Limits& limits,
                                                     SimMemoryTier tier);

// The limits a simulation device is opened with: the WebGPU defaults, the tier's binding size
// and a largest buffer of kSimMaxBufferSize.
compute::Limits sim_device_limits(SimMemoryTier tier);

struct SimDevice {
  compute::AdapterInfo info;
  compute::Device device;
  compute::Queue queue;
  SimMemoryTier tier;  // the granted tier, always the one asked
};

// Opens the device "yarn-sim" at `tier`: no_adapter, the adapter check's errors, open_failed or
// tier_differs. Blocking; call it on the thread that will own the device.
std::expected<SimDevice, SimError> request_sim_device_async(SimMemoryTier tier,
                                                            const SimGpuOptions& gpu = {});

// The tier to ask for on this machine: mid when the adapter binds and holds 256 MiB, else
// default; no_adapter or the adapter check's errors. Opens no device. Blocking; any thread.
std::expected<SimMemoryTier, SimError> probe_sim_tier_async(const SimGpuOptions& gpu = {});

}  // namespace yarn_sim
