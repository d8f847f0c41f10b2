/*
 * Helpers for the benchmark profiles. One gives elapsed milliseconds on a steady clock. Another
 * builds a pipeline with no bindings and an empty shader body, so its dispatches measure the bare
 * dispatch cost. A third prints the per-kernel time table sorted by total time, costliest first.
 */
#include "support/dispatch_profile.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

namespace yarn_sim::test_support {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

compute::ComputePipeline empty_kernel(const compute::Device& device, std::uint32_t local_size) {
  const std::string text =
      fmt::format("layout(local_size_x = {}) in;\nvoid main() {{}}\n", local_size);
  auto module = device.create_shader_module({"empty", text});
  return device.create_compute_pipeline(
      {"empty", device.create_pipeline_layout({"empty", {}}), module});
}

void print_kernel_times(const KernelTimes& times) {
  // The map is ordered by label, so it is copied into a vector to sort by milliseconds, largest
  // first.
  std::vector<std::pair<std::string, std::pair<double, int>>> rows(times.begin(), times.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  double total = 0;
  std::size_t width = 0;
  // One pass finds the total time and the widest label, which sets the name column width.
  for (const auto& [name, t] : rows) total += t.first, width = std::max(width, name.size());
  // Each row shows the label, dispatch count, milliseconds and share. For example, 30 ms out of a
  // 120 ms total prints 25.0 %.
  for (const auto& [name, t] : rows)
    std::printf("  %-*s %4d x  %8.2f ms  %5.1f %%\n", static_cast<int>(width), name.c_str(),
                t.second, t.first, 100.0 * t.first / total);
}

}  // namespace yarn_sim::test_support
