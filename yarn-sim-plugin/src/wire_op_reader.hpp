#pragma once
// Reading the `ops` argument of `apply`: a JSON list of Op, each an object {"op", "value"} (either
// order, "op" also as {"<name>": null}) or a list [name, value]. One refused element refuses the
// whole list. Refusals are the reader's plain texts ("invalid type: {}, expected {}", "invalid
// value: ...", "invalid length ...", "unknown variant ...", "missing field `{}`",
// "duplicate field `{}`"), which the command bridge reports as its argument error.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "wire_op.hpp"

namespace yarn_sim_plugin {

// Reads a list whose objects may hold repeated keys (from parse_keeping_duplicates): a repeated
// "op", "value", "chartScale", "baseFrameNormals" or "twistAngles" is refused. Any thread.
std::expected<std::vector<Op>, std::string> read_ops(const nlohmann::ordered_json& ops);

// Reads the JSON text of the `ops` value, repeated keys detected. Any thread.
std::expected<std::vector<Op>, std::string> read_ops_text(std::string_view text);

}  // namespace yarn_sim_plugin
