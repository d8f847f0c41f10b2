/*
 * Builds what the driver tests send: plug-in command lines, the JSON init of a two-yarn simulation
 * with its arrays in typed-array form, and a small binary net written with the wire helpers. It
 * also decodes "bytes" answers from base64 back to raw bytes.
 */
#include "support/plugin_lines.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "yarn_sim_plugin/wire_le.hpp"
#include "yarn_sim_plugin/wire_typed_array.hpp"

namespace tessalune_invoke::testing {

using nlohmann::json;
using yarn_sim_plugin::TypedArrayJson;

json plugin_command(std::string_view name, json args) {
  return {{"cmd", "plugin:yarn-sim|" + std::string(name)}, {"args", std::move(args)}};
}

json two_yarns_init() {
  std::vector<float> positions;
  // Each yarn is one row of four points: x steps by 0.01 along the row and y is 0.01 times the
  // yarn index, so yarn 1, point 3 is (0.03, 0.01, 0). That gives 24 floats.
  for (int yarn = 0; yarn < 2; ++yarn)
    for (int i = 0; i < 4; ++i)
      positions.insert(positions.end(),
                       {0.01f * static_cast<float>(i), 0.01f * static_cast<float>(yarn), 0.0f});
  // Per-curve values carry one entry for each of the two yarns.
  const auto two = [](float v) { return TypedArrayJson::of(std::vector<float>{v, v}).to_json(); };
  return {{"restCurvature", "baked"},
          {"positions", TypedArrayJson::of(positions).to_json()},
          {"curveLengths", TypedArrayJson::of(std::vector<std::uint32_t>{4, 4}).to_json()},
          {"pinnedIndices", TypedArrayJson::of(std::vector<std::uint32_t>{0}).to_json()},
          {"radiiPerCurve", two(0.001f)},
          {"kssPerCurve", two(1000)},
          {"kbtPerCurve", two(1)},
          {"frictionPerCurve", two(0.1f)},
          {"tensionPerCurve", two(0)},
          {"linearDensityPerCurve", two(0.001f)},
          {"kFriction", 1},
          {"massInflation", 1}};
}

Bytes three_node_net(std::uint32_t max_frames) {
  using namespace yarn_sim_plugin::le;
  Bytes out{'T', 'Q', 'N', 'E', 'T'};
  for (std::uint32_t word : {1u, 3u, 2u, 0u, 0u, 0u, 0u, 0u, 0u}) put_u32(out, word);
  for (int c = 0; c < 14; ++c) put_f32(out, 1.0f);
  put_f32(out, 1e-9f);  // tolerance
  put_u32(out, 1);      // sweeps
  put_u32(out, max_frames);
  // Nine floats: three nodes at x = 0, 0.01 and 0.02.
  put_f32s(out, std::vector<float>{0, 0, 0, 0.01f, 0, 0, 0.02f, 0, 0});
  put_f32s(out, std::vector<float>{1, 1, 1, 0.001f, 0.001f, 0.001f});  // masses, thicknesses
  for (std::uint32_t word : {0u, 1u, 1u, 2u}) put_u32(out, word);
  put_f32s(out, std::vector<float>{0.012f, 0.012f});
  return out;
}

Bytes bytes_of(const json& answer) {
  // Records a test failure but goes on, so the caller's size checks also fail instead of crashing.
  EXPECT_EQ(answer.value("kind", ""), "bytes") << answer;
  auto bytes = base::decode_base64(answer.value("b64", ""));
  // A body that does not decode gives no bytes at all.
  return bytes ? *bytes : Bytes{};
}

}  // namespace tessalune_invoke::testing
