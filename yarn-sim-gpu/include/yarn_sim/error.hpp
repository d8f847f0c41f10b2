#pragma once
// SimError: the one error value of the simulation engine and its plug-in. Its message is a whole
// English sentence for the user; the graphics-device conditions add a condition word and named
// values so the page can decide how to present the failure.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yarn_sim {

enum class SimAction : std::uint8_t { Report = 0, Reload = 1, NewDevice = 2 };

// "report", "reload" or "new-device".
std::string_view to_text(SimAction action);

struct SimCondition {
  std::string_view code;                                         // fixed condition word
  std::vector<std::pair<std::string_view, std::string>> values;  // (fixed name, value), in order

  bool operator==(const SimCondition&) const = default;
};

struct SimError {
  std::string message;
  std::optional<SimCondition> condition;
  bool from_app = true;
  SimAction action = SimAction::Report;

  bool operator==(const SimError&) const = default;

  // An error of the application itself: no condition, action "report".
  static SimError app(std::string message);

  static SimError no_adapter(std::string_view adapter_error);
  static SimError open_failed(std::string_view tier, std::string_view device_error);
  static SimError read_failed(std::string_view what, std::string_view map_error);
  static SimError tier_differs(std::string_view granted, std::string_view asked);
  static SimError relax_too_large(std::uint64_t bytes, std::uint64_t limit);
  static SimError tier_unsupported(std::string_view supported, std::string_view asked,
                                   std::uint64_t storage_binding, std::uint64_t buffer);
  static SimError adapter_too_small(std::uint32_t storage_buffers, std::uint32_t work_group,
                                    std::uint32_t invocations);

  // "App" or "Graphics device".
  std::string_view label() const { return from_app ? "App" : "Graphics device"; }
};

// Display writes the message and nothing else.
std::ostream& operator<<(std::ostream& out, const SimError& error);

// A lower-level error text made fit to sit inside a sentence: Unicode white space trimmed at both
// ends, then every trailing full stop removed (white space uncovered by that stays).
std::string tail(std::string_view text);

}  // namespace yarn_sim
