#pragma once
// Typed arrays in JSON: {"$t": "Float32Array" | "Uint32Array", "$b64": base64 of the elements'
// little-endian bytes}. Numeric lists travel this way, never as JSON number lists.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yarn_sim/error.hpp"

namespace yarn_sim_plugin {

inline constexpr std::string_view kFloat32Array = "Float32Array";
inline constexpr std::string_view kUint32Array = "Uint32Array";

// The writer's side of a typed array, as the page builds it.
struct TypedArrayJson {
  std::string kind;  // "$t"
  std::string b64;   // "$b64"

  static TypedArrayJson of(std::span<const float> values);
  static TypedArrayJson of(std::span<const std::uint32_t> values);
  nlohmann::json to_json() const;
};

// The element bytes of the typed array `value` of kind `kind`, or the refusal naming `key`
// ("must be a list of numbers", "is a list of kind", "has no data", "could not be decoded",
// "is {} bytes long"). Any thread.
std::expected<std::vector<std::uint8_t>, yarn_sim::SimError> typed_array(
    const nlohmann::json& value, std::string_view kind, std::string_view key);

// `typed_array` of kind Float32Array / Uint32Array, copied into 32-bit elements.
std::expected<std::vector<float>, yarn_sim::SimError> f32_array(const nlohmann::json& value,
                                                                std::string_view key);
std::expected<std::vector<std::uint32_t>, yarn_sim::SimError> u32_array(const nlohmann::json& value,
                                                                        std::string_view key);

// `f32_array` of the member `key` of `object`; an absent member or a JSON null is an empty list.
std::expected<std::vector<float>, yarn_sim::SimError> optional_f32_array(
    const nlohmann::json& object, std::string_view key);

}  // namespace yarn_sim_plugin
