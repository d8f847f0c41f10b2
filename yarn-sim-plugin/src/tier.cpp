/*
 * Turns the page's tier text into a SimMemoryTier by comparing it with the engine's own text for
 * each accepted tier.
 */
#include "tier.hpp"

#include <fmt/format.h>

#include "base/json_text.hpp"

namespace yarn_sim_plugin {

std::expected<yarn_sim::SimMemoryTier, yarn_sim::SimError> parse_tier(std::string_view text) {
  // Only Default and Mid are tried, and their words come from yarn_sim::to_text.
  for (const auto tier : {yarn_sim::SimMemoryTier::Default, yarn_sim::SimMemoryTier::Mid}) {
    if (text == yarn_sim::to_text(tier)) return tier;
  }
  return std::unexpected(yarn_sim::SimError::app(fmt::format(
      "The memory tier is {}; it must be \"default\" or \"mid\".", base::quoted_text(text))));
}

}  // namespace yarn_sim_plugin
