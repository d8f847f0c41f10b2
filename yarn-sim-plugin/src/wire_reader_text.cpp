#include "wire_reader_text.hpp"

#include <fmt/format.h>

#include "base/number_format.hpp"
#include "wire_op.hpp"
#include "wire_text.hpp"

namespace yarn_sim_plugin::reader_text {

std::string describe(const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Type::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Type::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_float:
      return fmt::format("floating point `{}`", base::format_real(value.get<double>()));
    case Type::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
  }
  return "unit value";
}

std::string invalid_type(const nlohmann::ordered_json& received, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(received), expected);
}

std::string invalid_value(const nlohmann::ordered_json& received, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(received), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view name) {
  std::string names;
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
