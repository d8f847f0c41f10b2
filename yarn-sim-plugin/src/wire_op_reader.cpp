/*
 * Turns the apply argument into a list of Op. read_ops_text parses with parse_keeping_duplicates
 * so that repeated keys survive, then read_ops walks the array, and read_op picks the object or
 * list form for each element. The object form may name "value" before "op". In that case the value
 * is held and decoded once the kind is known. read_value dispatches on the kind's value type from
 * kOpTable. Every refusal is a plain message text, and the first one ends reading.
 */
#include "wire_op_reader.hpp"

#include <fmt/format.h>
#include <optional>

#include "wire_reader_text.hpp"
#include "yarn_sim_plugin/wire_json.hpp"

namespace yarn_sim_plugin {
namespace {

using OJson = nlohmann::ordered_json;
using Members = OJson::object_t;
template <typename T>
using Read = std::expected<T, std::string>;
using reader_text::invalid_length;
using reader_text::invalid_type;
using reader_text::refuse;

// Expectation texts quoted in the invalid-type and invalid-length refusals. kTooMany is what a
// list longer than its fixed size reports.
constexpr std::string_view kOpEnum = "adjacently tagged enum Op";
constexpr std::string_view kConfig = "struct RenderVertDataConfig";
constexpr std::string_view kConfigList = "struct RenderVertDataConfig with 3 elements";
constexpr std::string_view kTooMany = "fewer elements in array";

// Exact, case-sensitive match. An unknown name becomes an unknown-variant refusal.
Read<OpKind> variant_named(const std::string& name) {
  if (auto kind = op_kind(name)) return *kind;
  return refuse(reader_text::unknown_variant(name));
}

Read<double> read_f64(const OJson& v) {
  // Integers are accepted too and converted to double.
  if (v.is_number()) return v.get<double>();
  return refuse(invalid_type(v, "f64"));
}

Read<std::uint32_t> read_u32(const OJson& v) {
  // The largest u32, 4294967295, held signed so it compares directly with int64 values.
  constexpr std::int64_t kMax = 0xFFFFFFFF;
  // An unsigned value above the maximum, e.g. 4294967296, falls through to the invalid-value
  // refusal.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax))
      return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {  // negative, or "-0"
    // Non-negative values stored as signed, such as -0, are accepted. -1 falls through to the
    // invalid-value refusal.
    if (v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax)
      return static_cast<std::uint32_t>(v.get<std::int64_t>());
  } else {
    // Floats such as 1.0, strings and every other non-integer get an invalid-type refusal, not
    // invalid value.
    return refuse(invalid_type(v, "u32"));
  }
  return refuse(reader_text::invalid_value(v, "u32"));
}

Read<bool> read_bool(const OJson& v) {
  if (v.is_boolean()) return v.get<bool>();
  return refuse(invalid_type(v, "a boolean"));
}

Read<RenderVertDataConfig> config_from_list(const OJson& list) {
  // An empty list reports length 0. The scale is read before the length check, so a bad first
  // element is reported ahead of a short list.
  if (list.empty()) return refuse(invalid_length(0, kConfigList));
  auto scale = read_f64(list[0]);
  if (!scale) return std::unexpected(scale.error());
  if (list.size() < 3) return refuse(invalid_length(list.size(), kConfigList));
  // Example: four elements report length 4 against kTooMany.
  if (list.size() > 3) return refuse(invalid_length(list.size(), kTooMany));
  // last_member_wins turns the two lists into plain json, so any repeated keys inside them
  // collapse to their last value.
  return RenderVertDataConfig{*scale, last_member_wins(list[1]), last_member_wins(list[2])};
}

Read<RenderVertDataConfig> config_from_object(const Members& members) {
  std::optional<double> scale;
  const OJson* normals = nullptr;
  const OJson* angles = nullptr;
  // Unknown keys are skipped, and each known key may appear only once.
  for (const auto& [key, v] : members) {
    if (key == "chartScale") {
      if (scale) return refuse(reader_text::duplicate_field(key));
      auto read = read_f64(v);
      if (!read) return std::unexpected(read.error());
      scale = *read;
    } else if (key == "baseFrameNormals" || key == "twistAngles") {
      // A reference to the matching pointer lets one duplicate check and one store serve both
      // keys.
      const OJson*& slot = key == "twistAngles" ? angles : normals;
      if (slot != nullptr) return refuse(reader_text::duplicate_field(key));
      slot = &v;
    }
  }
  // Missing fields are checked in this order, so an empty object reports chartScale.
  if (!scale) return refuse(reader_text::missing_field("chartScale"));
  if (normals == nullptr) return refuse(reader_text::missing_field("baseFrameNormals"));
  if (angles == nullptr) return refuse(reader_text::missing_field("twistAngles"));
  return RenderVertDataConfig{*scale, last_member_wins(*normals), last_member_wins(*angles)};
}

Read<RenderVertDataConfig> read_config(const OJson& v) {
  if (v.is_object()) return config_from_object(v.get_ref<const Members&>());
  if (v.is_array()) return config_from_list(v);
  return refuse(invalid_type(v, kConfig));
}

// The value of `kind`, read as the variant's type.
Read<OpValue> read_value(OpKind kind, const OJson& v) {
  // Rewraps a typed result into the OpValue variant and keeps its error text.
  auto wrap = [](auto read) -> Read<OpValue> {
    if (!read) return std::unexpected(std::move(read.error()));
    return OpValue(std::move(*read));
  };
  switch (op_info(kind).value_type) {
    case OpValueType::U32: return wrap(read_u32(v));
    case OpValueType::F64: return wrap(read_f64(v));
    case OpValueType::Bool: return wrap(read_bool(v));
    case OpValueType::RenderVertDataConfig: return wrap(read_config(v));
  }
  // Reached only if value_type holds a value outside the enum.
  return refuse("unreachable op value type");
}

// "op" as a text, or as an object with the one key naming the variant and a null value.
Read<OpKind> read_tag(const OJson& v) {
  if (v.is_string()) return variant_named(v.get_ref<const std::string&>());
  if (!v.is_object()) return refuse(invalid_type(v, "string or map"));
  const auto& members = v.get_ref<const Members&>();
  // Example: {"setDrag": null} is accepted, while {} or an object with two keys is refused as an
  // invalid value.
  if (members.size() != 1) return refuse(reader_text::invalid_value(v, "map with a single key"));
  auto kind = variant_named(members.front().first);
  // An unknown name's refusal wins over a non-null value. A known name with a non-null value is
  // refused as not a unit variant.
  if (kind && !members.front().second.is_null())
    return refuse(invalid_type(members.front().second, "unit variant"));
  return kind;
}

Read<Op> op_from_object(const Members& members) {
  std::optional<OpKind> kind;
  std::optional<OpValue> value;
  const OJson* held = nullptr;  // a "value" seen before "op"
  for (const auto& [key, v] : members) {
    if (key == "op") {
      if (kind) return refuse(reader_text::duplicate_field("op"));
      auto tag = read_tag(v);
      if (!tag) return std::unexpected(tag.error());
      kind = *tag;
      // No held value yet, so the value is decoded when "value" appears.
      if (held == nullptr) continue;
      auto read = read_value(*kind, *held);
      if (!read) return std::unexpected(read.error());
      value = std::move(*read);
    } else if (key == "value") {
      // A second "value" is refused whether the first was held or already decoded.
      if (held != nullptr || value) return refuse(reader_text::duplicate_field("value"));
      if (!kind) {
        held = &v;
        continue;
      }
      auto read = read_value(*kind, v);
      if (!read) return std::unexpected(read.error());
      value = std::move(*read);
    }
  }
  // Example: {"value": 1} alone holds the value, never decodes it, and reports "op" as missing.
  if (!kind) return refuse(reader_text::missing_field("op"));
  if (!value) return refuse(reader_text::missing_field("value"));
  return Op{*kind, std::move(*value)};
}

Read<Op> op_from_list(const OJson& list) {
  if (list.empty()) return refuse(invalid_length(0, kOpEnum));
  // The name is checked before the length, so ["nope"] reports the unknown variant rather than a
  // short list.
  if (!list[0].is_string()) return refuse(invalid_type(list[0], "variant identifier"));
  auto kind = variant_named(list[0].get_ref<const std::string&>());
  if (!kind) return std::unexpected(kind.error());
  if (list.size() < 2) return refuse(invalid_length(list.size(), kOpEnum));
  auto value = read_value(*kind, list[1]);
  if (!value) return std::unexpected(value.error());
  // The value is decoded before the excess-length check, so a bad value in a three-element list is
  // reported first.
  if (list.size() > 2) return refuse(invalid_length(list.size(), kTooMany));
  return Op{*kind, std::move(*value)};
}

Read<Op> read_op(const OJson& element) {
  if (element.is_object()) return op_from_object(element.get_ref<const Members&>());
  if (element.is_array()) return op_from_list(element);
  return refuse(invalid_type(element, kOpEnum));
}

}  // namespace

std::expected<std::vector<Op>, std::string> read_ops(const OJson& ops) {
  if (!ops.is_array()) return refuse(invalid_type(ops, "a sequence"));
  std::vector<Op> out;
  out.reserve(ops.size());
  for (const auto& element : ops) {
    auto op = read_op(element);
    // The first bad element ends reading, and the ops read before it are discarded.
    if (!op) return std::unexpected(std::move(op.error()));
    out.push_back(std::move(*op));
  }
  return out;
}

std::expected<std::vector<Op>, std::string> read_ops_text(std::string_view text) {
  // Uses the default depth limit of parse_keeping_duplicates. A parse failure passes through as
  // its message text.
  auto value = parse_keeping_duplicates(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_ops(*value);
}

}  // namespace yarn_sim_plugin
