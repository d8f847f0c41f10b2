#pragma once
// The page's names of the memory tiers.

#include <expected>
#include <string_view>

#include "yarn_sim/error.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim_plugin {

// "default" or "mid", compared byte for byte; anything else is the application error
// "The memory tier is {quoted}; it must be "default" or "mid".". Any thread.
std::expected<yarn_sim::SimMemoryTier, yarn_sim::SimError> parse_tier(std::string_view text);

}  // namespace yarn_sim_plugin
