#pragma once
// What the benchmarks' per-kernel profiles share: a wall clock in milliseconds, the empty kernel
// of a bare dispatch floor, and the table of time per kernel.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include <compute/compute.hpp>

namespace yarn_sim::test_support {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0);

// A kernel that does nothing, in workgroups of `local_size`, with no bindings.
compute::ComputePipeline empty_kernel(const compute::Device& device, std::uint32_t local_size);

// Kernel label → (milliseconds, dispatches).
using KernelTimes = std::map<std::string, std::pair<double, int>>;

// One line per kernel, the costliest first, with its share of the total.
void print_kernel_times(const KernelTimes& times);

}  // namespace yarn_sim::test_support
