/*
 * Builds a WireError from an engine SimError by moving the message and the condition values out of
 * it. It renders the result as a plain nlohmann::json object, whose keys come out sorted.
 */
#include "wire_error.hpp"

#include "base/json_text.hpp"

namespace yarn_sim_plugin {

WireError WireError::from(yarn_sim::SimError error) {
  WireError out;
  out.sim_label = std::string(error.label());
  out.sim_action = std::string(yarn_sim::to_text(error.action));
  out.message = std::move(error.message);
  // Without a condition, both optional fields stay empty and to_json leaves out simCondition and
  // simValues.
  if (error.condition) {
    out.sim_condition = std::string(error.condition->code);
    // emplace creates the map even when the condition carries no values, so simValues is then an
    // empty object rather than absent.
    auto& values = out.sim_values.emplace();
    for (auto& [name, value] : error.condition->values)
      values.insert_or_assign(std::string(name), std::move(value));
  }
  return out;
}

nlohmann::json WireError::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  out["message"] = message;
  out["simLabel"] = sim_label;
  out["simAction"] = sim_action;
  if (sim_condition) out["simCondition"] = *sim_condition;
  if (sim_values) out["simValues"] = *sim_values;
  return out;
}

std::string WireError::to_json_text() const { return base::compact_json(to_json()); }

}  // namespace yarn_sim_plugin
