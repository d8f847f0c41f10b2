// decode_init on any JSON value the page could send: as the whole init object, and in place of
// one typed array of an otherwise valid init. Refusals must be whole sentences.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire_init.hpp"

namespace {

using nlohmann::json;

json valid_init() {
  const json empty_f32{{"$t", "Float32Array"}, {"$b64", ""}};
  const json empty_u32{{"$t", "Uint32Array"}, {"$b64", ""}};
  return {{"restCurvature", "baked"},
          {"positions", empty_f32},
          {"curveLengths", empty_u32},
          {"pinnedIndices", empty_u32},
          {"radiiPerCurve", empty_f32},
          {"kssPerCurve", empty_f32},
          {"kbtPerCurve", empty_f32},
          {"frictionPerCurve", empty_f32},
          {"tensionPerCurve", empty_f32},
          {"linearDensityPerCurve", empty_f32},
          {"kFriction", 1},
          {"massInflation", 1}};
}

void check(const json& init) {
  auto decoded = yarn_sim_plugin::decode_init(init);
  if (!decoded && (decoded.error().message.empty() || decoded.error().message.back() != '.'))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  check(value);
  json init = valid_init();
  init["positions"] = value;
  check(init);
  init = valid_init();
  init["restScale"] = json{{"$t", "Float32Array"}, {"$b64", value.is_string() ? value : json("")}};
  check(init);
  return 0;
}
