/*
 * Decodes the create input JSON into a YarnSimInit. Fields are read in a fixed order: rest
 * curvature, then the typed arrays, then kFriction and massInflation. Each helper returns
 * std::expected, and the first error stops decoding, so a caller sees only the earliest problem.
 * Every missing member yields the same "is missing" message through field.
 */
#include "wire_init.hpp"

#include <array>
#include <fmt/format.h>
#include <vector>

#include "base/json_text.hpp"
#include "yarn_sim_plugin/wire_typed_array.hpp"

namespace yarn_sim_plugin {
namespace {

using yarn_sim::SimError;
using yarn_sim::YarnSimInit;
using Json = nlohmann::json;

// Only the strings "straight" and "baked" are accepted. Any other value, string or not, is refused
// with its text shown: strings quoted, other values as compact JSON.
std::expected<yarn_sim::RestCurvature, SimError> rest_curvature(const Json& init) {
  auto value = field(init, "restCurvature");
  if (!value) return std::unexpected(value.error());
  const Json& v = **value;
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (text == "straight") return yarn_sim::RestCurvature::Straight;
    if (text == "baked") return yarn_sim::RestCurvature::Baked;
  }
  const std::string shown =
      v.is_string() ? base::quoted_text(v.get_ref<const std::string&>()) : base::compact_json(v);
  return std::unexpected(SimError::app(
      fmt::format("The yarn's rest shape is {}; it must be \"baked\" or \"straight\".", shown)));
}

// The required typed arrays, in reading order.
struct F32Key {
  std::string_view key;
  // Pointer to the YarnSimInit member that receives the array, so one loop fills all six.
  std::vector<float> YarnSimInit::*member;
};
// Read in this order after positions, curveLengths and pinnedIndices. The order decides which
// error is reported first.
constexpr std::array kPerCurveArrays{
    F32Key{"radiiPerCurve", &YarnSimInit::radiiPerCurve},
    F32Key{"kssPerCurve", &YarnSimInit::kssPerCurve},
    F32Key{"kbtPerCurve", &YarnSimInit::kbtPerCurve},
    F32Key{"frictionPerCurve", &YarnSimInit::frictionPerCurve},
    F32Key{"tensionPerCurve", &YarnSimInit::tensionPerCurve},
    F32Key{"linearDensityPerCurve", &YarnSimInit::linearDensityPerCurve},
};

// Looks up key and passes the member to decode. A missing member returns field's error, typed as
// whatever decode returns.
template <typename Decode>
auto required(const Json& init, std::string_view key, Decode decode)
    -> decltype(decode(init, key)) {
  auto value = field(init, key);
  if (!value) return std::unexpected(value.error());
  return decode(**value, key);
}

std::expected<void, SimError> read_arrays(const Json& init, YarnSimInit& out) {
  // Moves a decoded value into its target, or passes the error up. On error the target is left as
  // it was.
  auto assign = [](auto& target, auto result) -> std::expected<void, SimError> {
    if (!result) return std::unexpected(std::move(result.error()));
    target = std::move(*result);
    return {};
  };
  if (auto r = assign(out.positions, required(init, "positions", f32_array)); !r) return r;
  if (auto r = assign(out.curveLengths, required(init, "curveLengths", u32_array)); !r) return r;
  if (auto r = assign(out.pinnedIndices, required(init, "pinnedIndices", u32_array)); !r) return r;
  for (const auto& [key, member] : kPerCurveArrays)
    if (auto r = assign(out.*member, required(init, key, f32_array)); !r) return r;
  // These two go through optional_f32_array rather than required, so field's missing-member error
  // is not raised for them here.
  if (auto r = assign(out.restScale, optional_f32_array(init, "restScale")); !r) return r;
  return assign(out.restScaleMin, optional_f32_array(init, "restScaleMin"));
}

}  // namespace

std::expected<const Json*, SimError> field(const Json& init, std::string_view key) {
  // A non-object init, such as an array or null, counts as having no members, so the error says
  // "missing" rather than naming a wrong type.
  if (init.is_object())
    if (const auto it = init.find(key); it != init.end()) return &*it;
  return std::unexpected(SimError::app(fmt::format("The simulation's input {} is missing.", key)));
}

std::expected<double, SimError> number(const Json& init, std::string_view key) {
  auto value = field(init, key);
  if (!value) return std::unexpected(value.error());
  const Json& v = **value;
  if (!v.is_number())
    return std::unexpected(SimError::app(fmt::format(
        "The simulation's input {} is {}; it must be a number.", key, base::compact_json(v))));
  // Any JSON number is accepted, integer or float, and converted to double.
  return v.get<double>();
}

std::expected<YarnSimInit, SimError> decode_init(const Json& init) {
  YarnSimInit out;
  // Curvature is read first, so a bad rest shape is reported before any array error.
  auto curvature = rest_curvature(init);
  if (!curvature) return std::unexpected(curvature.error());
  out.restCurvature = *curvature;
  if (auto arrays = read_arrays(init, out); !arrays) return std::unexpected(arrays.error());
  auto k_friction = number(init, "kFriction");
  if (!k_friction) return std::unexpected(k_friction.error());
  auto mass_inflation = number(init, "massInflation");
  if (!mass_inflation) return std::unexpected(mass_inflation.error());
  // Both numbers are read before either is stored; on an error out is dropped anyway.
  out.kFriction = *k_friction;
  out.massInflation = *mass_inflation;
  return out;
}

}  // namespace yarn_sim_plugin
