#pragma once
// WireError: the error object every plug-in command answers with, made from a SimError.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "yarn_sim/error.hpp"

namespace yarn_sim_plugin {

struct WireError {
  std::string message;                       // "message": a whole sentence
  std::string sim_label;                     // "simLabel": "App" or "Graphics device"
  std::string sim_action;                    // "simAction": "report", "reload" or "new-device"
  std::optional<std::string> sim_condition;  // "simCondition": the condition word, if any
  // "simValues": present exactly when sim_condition is; a name given twice keeps its later value.
  std::optional<std::map<std::string, std::string>> sim_values;

  bool operator==(const WireError&) const = default;

  static WireError from(yarn_sim::SimError error);

  // An object with sorted keys ("message", "simAction", "simCondition", "simLabel",
  // "simValues"), "simValues" sorted by name. Any thread.
  nlohmann::json to_json() const;
  // Compact text of to_json(); text that is not UTF-8 is replaced, never refused.
  std::string to_json_text() const;
};

}  // namespace yarn_sim_plugin
