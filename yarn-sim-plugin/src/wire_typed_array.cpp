/*
 * Converts between lists of 4-byte numbers and the JSON form {"$t": kind, "$b64": base64 text}.
 * The of factories write each element as little-endian bytes and base64-encode them. typed_array
 * checks an incoming object's kind, data member, decoding and length, in that order. f32_array and
 * u32_array then turn the checked bytes into elements. Every refusal is an app SimError whose text
 * names the input by its key.
 */
#include "yarn_sim_plugin/wire_typed_array.hpp"

#include <bit>
#include <cstring>
#include <fmt/format.h>

#include "base/base64.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin {
namespace {

using yarn_sim::SimError;
using Json = nlohmann::json;

SimError input_error(std::string message) { return SimError::app(std::move(message)); }

// A member of `value` when it is an object holding `name` as a text, else null.
const std::string* text_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  // A missing member and a member that is not text both give null, so callers report them with one
  // refusal.
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Copies little-endian 4-byte elements out of `bytes` (a whole number of them).
template <typename T>
std::vector<T> elements_of(const std::vector<std::uint8_t>& bytes) {
  static_assert(sizeof(T) == 4);
  // The division is exact because typed_array refuses lengths that are not a multiple of 4; for
  // example, 12 bytes give 3 elements.
  std::vector<T> out(bytes.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    // On a little-endian machine wire order equals memory order, so one copy suffices. It is
    // skipped for empty input, where there is nothing to copy.
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = std::bit_cast<T>(le::get_u32(bytes, 4 * i));
  }
  return out;
}

template <typename T>
TypedArrayJson encode_elements(std::string_view kind, std::span<const T> values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  // bit_cast keeps the value's bits, so 1.0f is written as 0x3F800000, giving the bytes 00 00 80
  // 3F.
  for (T v : values) le::put_u32(bytes, std::bit_cast<std::uint32_t>(v));
  return TypedArrayJson{std::string(kind), base::encode_base64(bytes)};
}

}  // namespace

TypedArrayJson TypedArrayJson::of(std::span<const float> values) {
  return encode_elements(kFloat32Array, values);
}

TypedArrayJson TypedArrayJson::of(std::span<const std::uint32_t> values) {
  return encode_elements(kUint32Array, values);
}

Json TypedArrayJson::to_json() const { return Json{{"$t", kind}, {"$b64", b64}}; }

std::expected<std::vector<std::uint8_t>, SimError> typed_array(const Json& value,
                                                               std::string_view kind,
                                                               std::string_view key) {
  const std::string* received_kind = text_member(value, "$t");
  // This refusal also covers a value that is not an object at all, since text_member then gives
  // null.
  if (received_kind == nullptr)
    return std::unexpected(
        input_error(fmt::format("The simulation's input {} must be a list of numbers.", key)));
  if (*received_kind != kind)
    return std::unexpected(input_error(
        fmt::format("The simulation's input {} is a list of kind {}; it must be of kind {}.", key,
                    *received_kind, kind)));
  const std::string* b64 = text_member(value, "$b64");
  if (b64 == nullptr)
    return std::unexpected(input_error(fmt::format("The simulation's input {} has no data.", key)));
  auto bytes = base::decode_base64(*b64);
  if (!bytes)
    return std::unexpected(
        input_error(fmt::format("The simulation's input {} could not be decoded: {}.", key,
                                yarn_sim::tail(bytes.error()))));
  // Checked after decoding: 6 decoded bytes are refused, while 8 give two elements.
  if (bytes->size() % 4 != 0)
    return std::unexpected(input_error(fmt::format(
        "The simulation's input {} is {} bytes long; it must be a whole number of 4-byte values.",
        key, bytes->size())));
  return std::move(*bytes);
}

std::expected<std::vector<float>, SimError> f32_array(const Json& value, std::string_view key) {
  auto bytes = typed_array(value, kFloat32Array, key);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return elements_of<float>(*bytes);
}

std::expected<std::vector<std::uint32_t>, SimError> u32_array(const Json& value,
                                                              std::string_view key) {
  auto bytes = typed_array(value, kUint32Array, key);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return elements_of<std::uint32_t>(*bytes);
}

std::expected<std::vector<float>, SimError> optional_f32_array(const Json& object,
                                                               std::string_view key) {
  if (!object.is_object()) return std::vector<float>{};
  const auto it = object.find(key);
  // An absent key and an explicit null both yield an empty list. Any other value must pass
  // f32_array or is refused.
  if (it == object.end() || it->is_null()) return std::vector<float>{};
  return f32_array(*it, key);
}

}  // namespace yarn_sim_plugin
