/*
 * Builds the plain-text refusals of the op reader: each function formats one message from a
 * received value's kind as base::json_kind gives it, a length, or a field or variant name.
 */
#include "wire_reader_text.hpp"

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "wire_op.hpp"

namespace yarn_sim_plugin::reader_text {

std::string invalid_type(const nlohmann::ordered_json& received, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", base::json_kind(received), expected);
}

std::string invalid_value(const nlohmann::ordered_json& received, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", base::json_kind(received), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view name) {
  std::string names;
  // The list follows kOpTable's order, each name in backticks with ", " between them; the first
  // name gets no separator because names is still empty. A table of ops named a and b gives
  // "expected one of `a`, `b`".
  for (const auto& info : kOpTable) {
    if (!names.empty()) names += ", ";
    names += fmt::format("`{}`", info.name);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", name, names);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

}  // namespace yarn_sim_plugin::reader_text
