#pragma once
// Decoding the `init` argument of `create` into the engine's YarnSimInit.

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "yarn_sim/error.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim_plugin {

// The member `key` of `init`, or "The simulation's input {key} is missing." (a non-object has
// no members). Any thread.
std::expected<const nlohmann::json*, yarn_sim::SimError> field(const nlohmann::json& init,
                                                               std::string_view key);

// The member `key` of `init` as a 64-bit float, or the "is missing" / "must be a number" error.
std::expected<double, yarn_sim::SimError> number(const nlohmann::json& init, std::string_view key);

// Reads the init object key by key (restCurvature, the nine required typed arrays, restScale,
// restScaleMin, kFriction, massInflation) and returns the first refusal. Values are not
// validated here. Runs in the `create` task, before the worker exists; any thread.
std::expected<yarn_sim::YarnSimInit, yarn_sim::SimError> decode_init(const nlohmann::json& init);

}  // namespace yarn_sim_plugin
