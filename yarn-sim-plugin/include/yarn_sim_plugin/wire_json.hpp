#pragma once
// JSON text read so that repeated keys stay visible, for formats that refuse them.

#include <expected>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include "base/json_limits.hpp"

namespace yarn_sim_plugin {

// Parses strict JSON text into a value whose objects keep every member in document order,
// repeated keys included (lookups by key find the first; iterate to see them all). Refuses
// malformed text with the parser's message, and nesting deeper than `max_depth` levels. Any thread.
std::expected<nlohmann::ordered_json, std::string> parse_keeping_duplicates(
    std::string_view text, std::size_t max_depth = base::kJsonMaxDepth);

// The same value with plain objects: keys sorted, a repeated key keeps its last value.
nlohmann::json last_member_wins(const nlohmann::ordered_json& value);

}  // namespace yarn_sim_plugin
