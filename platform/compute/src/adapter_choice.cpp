/*
 * Picks a physical device by rank and explains when none qualifies. pick_adapter scans the
 * candidates once, skipping unusable ones (and non-CPU ones under a forced fallback), and keeps
 * the lowest rank from a fixed table. no_adapter_text builds the error from a leading sentence and
 * one "; name: reason" part per candidate.
 */
#include "adapter_choice.hpp"

#include <array>

#include <fmt/format.h>

namespace compute::detail {
namespace {

struct RankRow {
  DeviceType type;
  int high_performance;  // lower is preferred
  int low_power;
};

// Lower wins. LowPower reads the low_power column, so integrated (0) beats discrete (1); None and
// HighPerformance read high_performance, so discrete (0) beats integrated (1).
constexpr std::array<RankRow, 5> kRanks{{
    {DeviceType::DiscreteGpu, 0, 1},
    {DeviceType::IntegratedGpu, 1, 0},
    {DeviceType::VirtualGpu, 2, 2},
    {DeviceType::Cpu, 3, 3},
    {DeviceType::Other, 4, 4},
}};

int rank(DeviceType type, PowerPreference power) {
  for (const auto& row : kRanks)
    if (row.type == type)
      return power == PowerPreference::LowPower ? row.low_power : row.high_performance;
  // A type absent from the table ranks after every listed one.
  return static_cast<int>(kRanks.size());
}

}  // namespace

std::optional<std::size_t> pick_adapter(std::span<const AdapterCandidate> candidates,
                                        const RequestAdapterOptions& options) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (!c.usable || (options.force_fallback_adapter && c.type != DeviceType::Cpu)) continue;
    // Strict less-than keeps the earlier index on a tie, so of two discrete GPUs the first listed
    // wins.
    if (!best || rank(c.type, options.power_preference) <
                     rank(candidates[*best].type, options.power_preference))
      best = i;
  }
  return best;
}

std::string no_adapter_text(std::span<const AdapterCandidate> candidates,
                            const RequestAdapterOptions& options) {
  std::string text = options.force_fallback_adapter
                         ? "no CPU Vulkan adapter with compute support was found"
                         : "no Vulkan adapter with compute support was found";
  for (const auto& c : candidates) {
    // An unusable candidate gives its own stored reason; a usable non-CPU one gives "not a CPU
    // adapter"; any other gives "passed over".
    const std::string_view why = !c.usable                   ? std::string_view(c.unusable)
                                 : c.type != DeviceType::Cpu ? "not a CPU adapter"
                                                             : "passed over";
    text += fmt::format("; {}: {}", c.name, why);
  }
  return text;
}

}  // namespace compute::detail
