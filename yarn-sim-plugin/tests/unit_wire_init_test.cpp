/*
 * Checks decode_init, which turns a simulation's JSON init into typed fields: number lists come as
 * objects with a kind under "$t" and base64 bytes under "$b64", scalars as JSON numbers, and the
 * rest shape as one of two words. Each test starts from one valid init and varies or breaks
 * fields, so every refusal traces to a known change. Keys are checked in a fixed order and only
 * the first fault is reported, as an app-kind SimError whose message names the input and, where it
 * can, the value given.
 */
#include "wire_init.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "yarn_sim_plugin/wire_typed_array.hpp"

namespace yarn_sim_plugin {
namespace {

using nlohmann::json;

// f32s and u32s build well-formed typed arrays from values; typed builds the object by hand, so a
// test can give any kind text or base64 text, malformed ones included.
json f32s(std::vector<float> v) { return TypedArrayJson::of(std::span<const float>(v)).to_json(); }
json u32s(std::vector<std::uint32_t> v) {
  return TypedArrayJson::of(std::span<const std::uint32_t>(v)).to_json();
}
json typed(std::string_view kind, std::string_view b64) { return {{"$t", kind}, {"$b64", b64}}; }

// Two yarns of 2 points each, every field present.
json valid_init() {
  // Two yarns of two points: 12 position floats for 4 points, curveLengths summing to 4, two
  // entries in every per-curve list, and restScaleMin null as an optional list may be.
  return {
      {"restCurvature", "straight"},
      {"positions", f32s({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0})},
      {"curveLengths", u32s({2, 2})},
      {"pinnedIndices", u32s({0})},
      {"radiiPerCurve", f32s({0.001f, 0.002f})},
      {"kssPerCurve", f32s({10, 20})},
      {"kbtPerCurve", f32s({1, 2})},
      {"frictionPerCurve", f32s({0.1f, 0.2f})},
      {"tensionPerCurve", f32s({0, 0.5f})},
      {"linearDensityPerCurve", f32s({3, 4})},
      {"restScale", f32s({1, 1, 1, 0.5f})},
      {"restScaleMin", nullptr},
      {"kFriction", 500},
      {"massInflation", 2.5},
  };
}

TEST(DecodeInit, ReadsEveryFieldOfAValidInit) {
  auto init = decode_init(valid_init());
  ASSERT_TRUE(init.has_value()) << init.error();
  EXPECT_EQ(init->restCurvature, yarn_sim::RestCurvature::Straight);
  EXPECT_EQ(init->positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(init->curveLengths, (std::vector<std::uint32_t>{2, 2}));
  EXPECT_EQ(init->pinnedIndices, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(init->radiiPerCurve, (std::vector<float>{0.001f, 0.002f}));
  EXPECT_EQ(init->kssPerCurve, (std::vector<float>{10, 20}));
  EXPECT_EQ(init->kbtPerCurve, (std::vector<float>{1, 2}));
  EXPECT_EQ(init->frictionPerCurve, (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(init->tensionPerCurve, (std::vector<float>{0, 0.5f}));
  EXPECT_EQ(init->linearDensityPerCurve, (std::vector<float>{3, 4}));
  EXPECT_EQ(init->restScale, (std::vector<float>{1, 1, 1, 0.5f}));
  EXPECT_TRUE(init->restScaleMin.empty());
  EXPECT_EQ(init->kFriction, 500.0);
  EXPECT_EQ(init->massInflation, 2.5);
}

TEST(DecodeInit, ElementsAreLittleEndianAndKeepTheirBitsIncludingNaN) {
  json init = valid_init();
  // 1.0f = 00 00 80 3F; a signalling NaN with payload; 0x01020304 as u32.
  init["radiiPerCurve"] = typed("Float32Array", "AACAPwEAgH8=");
  init["curveLengths"] = typed("Uint32Array", "BAMCAQ==");
  auto decoded = decode_init(init);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->radiiPerCurve.size(), 2u);
  EXPECT_EQ(decoded->radiiPerCurve[0], 1.0f);
  // Input floats keep their bits: the signalling NaN is not quieted on the way in.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded->radiiPerCurve[1]), 0x7F800001u);
  EXPECT_EQ(decoded->curveLengths, (std::vector<std::uint32_t>{0x01020304u}));
}

TEST(DecodeInit, OptionalListsAbsentNullOrEmptyAreEmpty) {
  // Null and an empty typed array both decode to an empty list; removing the keys, below, does the
  // same.
  for (const json& value : {json(nullptr), typed("Float32Array", "")}) {
    json init = valid_init();
    init["restScale"] = value;
    init["restScaleMin"] = value;
    auto decoded = decode_init(init);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->restScale.empty());
    EXPECT_TRUE(decoded->restScaleMin.empty());
  }
  json init = valid_init();
  init.erase("restScale");
  init.erase("restScaleMin");
  auto decoded = decode_init(init);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(decoded->restScale.empty());
}

TEST(DecodeInit, ReadsRestShapeAndNumbersInAnyJsonNumberForm) {
  json init = valid_init();
  init["restCurvature"] = "baked";
  init["kFriction"] = json::parse("1e3");
  // The largest u64 is read as an unsigned integer, and converting it to double rounds up to 2^64.
  init["massInflation"] = json::parse("18446744073709551615");
  auto decoded = decode_init(init);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->restCurvature, yarn_sim::RestCurvature::Baked);
  EXPECT_EQ(decoded->kFriction, 1000.0);
  EXPECT_EQ(decoded->massInflation, 18446744073709551616.0);
}

// One refusal case: name labels the failure output, change breaks a valid init, message is the
// exact text expected.
struct Refusal {
  std::string_view name;
  std::function<void(json&)> change;
  std::string_view message;
};

// Each case breaks one key, so the message shows which check of decode_init caught it.
const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> table = {
      {"plain list",
       [](json& i) {
         i["positions"] = json::array({0.0, 1.0, 2.0});
       },
       "The simulation's input positions must be a list of numbers."},
      {"no kind",
       [](json& i) {
         // Without a kind, or with a kind that is not text, the object is not taken as a typed
         // array and gets the generic list message.
         i["positions"] = json{{"$b64", ""}};
       },
       "The simulation's input positions must be a list of numbers."},
      {"kind not text",
       [](json& i) {
         i["pinnedIndices"] = json{{"$t", 1}, {"$b64", ""}};
       },
       "The simulation's input pinnedIndices must be a list of numbers."},
      {"wrong kind", [](json& i) { i["curveLengths"] = typed("Float32Array", ""); },
       "The simulation's input curveLengths is a list of kind Float32Array; it must be of kind "
       "Uint32Array."},
      {"kind case", [](json& i) { i["kbtPerCurve"] = typed("float32array", ""); },
       "The simulation's input kbtPerCurve is a list of kind float32array; it must be of kind "
       "Float32Array."},
      {"no data",
       [](json& i) {
         // With the kind present, missing or non-text data gives "has no data"; a wrong kind, even
         // one differing only in case, is named beside the one required.
         i["radiiPerCurve"] = json{{"$t", "Float32Array"}};
       },
       "The simulation's input radiiPerCurve has no data."},
      {"data not text",
       [](json& i) {
         // Base64 faults carry the decoder's own text with the bad symbol's code and offset; six
         // characters fail on padding, while eight decode to 6 bytes, not a whole number of 4-byte
         // values.
         i["tensionPerCurve"] = json{{"$t", "Float32Array"}, {"$b64", 5}};
       },
       "The simulation's input tensionPerCurve has no data."},
      {"unpadded", [](json& i) { i["kssPerCurve"] = typed("Float32Array", "AACAPw"); },
       "The simulation's input kssPerCurve could not be decoded: Invalid padding."},
      {"trailing bits", [](json& i) { i["frictionPerCurve"] = typed("Float32Array", "AACAPx=="); },
       "The simulation's input frictionPerCurve could not be decoded: Invalid last symbol 120, "
       "offset 5."},
      {"bad symbol", [](json& i) { i["linearDensityPerCurve"] = typed("Float32Array", "AA*A"); },
       "The simulation's input linearDensityPerCurve could not be decoded: Invalid symbol 42, "
       "offset 2."},
      {"length", [](json& i) { i["positions"] = typed("Float32Array", "AAAAAA"); },
       "The simulation's input positions could not be decoded: Invalid padding."},
      {"six bytes", [](json& i) { i["positions"] = typed("Float32Array", "AAAAAAAA"); },
       "The simulation's input positions is 6 bytes long; it must be a whole number of 4-byte "
       "values."},
      {"optional as number", [](json& i) { i["restScale"] = 5; },
       "The simulation's input restScale must be a list of numbers."},
      {"optional wrong kind", [](json& i) { i["restScaleMin"] = typed("Uint32Array", ""); },
       "The simulation's input restScaleMin is a list of kind Uint32Array; it must be of kind "
       "Float32Array."},
      {"missing positions", [](json& i) { i.erase("positions"); },
       "The simulation's input positions is missing."},
      {"missing per-curve", [](json& i) { i.erase("linearDensityPerCurve"); },
       "The simulation's input linearDensityPerCurve is missing."},
      {"missing kFriction", [](json& i) { i.erase("kFriction"); },
       "The simulation's input kFriction is missing."},
      {"kFriction text", [](json& i) { i["kFriction"] = "500"; },
       "The simulation's input kFriction is \"500\"; it must be a number."},
      {"kFriction null", [](json& i) { i["kFriction"] = nullptr; },
       "The simulation's input kFriction is null; it must be a number."},
      {"massInflation list",
       [](json& i) {
         // A scalar that is not a number is shown as compact JSON in the message: text in quotes,
         // null, or a list.
         i["massInflation"] = json::array({1, "a"});
       },
       "The simulation's input massInflation is [1,\"a\"]; it must be a number."},
      {"missing rest shape", [](json& i) { i.erase("restCurvature"); },
       "The simulation's input restCurvature is missing."},
      {"rest shape text", [](json& i) { i["restCurvature"] = "curly"; },
       "The yarn's rest shape is \"curly\"; it must be \"baked\" or \"straight\"."},
      {"rest shape case", [](json& i) { i["restCurvature"] = "Baked"; },
       "The yarn's rest shape is \"Baked\"; it must be \"baked\" or \"straight\"."},
      {"rest shape escapes", [](json& i) { i["restCurvature"] = "a\"b\\c\nd\x01"; },
       "The yarn's rest shape is \"a\\\"b\\\\c\\nd\\u{1}\"; it must be \"baked\" or "
       "\"straight\"."},
      {"rest shape number", [](json& i) { i["restCurvature"] = 3; },
       "The yarn's rest shape is 3; it must be \"baked\" or \"straight\"."},
      {"rest shape null", [](json& i) { i["restCurvature"] = nullptr; },
       "The yarn's rest shape is null; it must be \"baked\" or \"straight\"."},
      {"rest shape object",
       [](json& i) {
         i["restCurvature"] = json{{"b", 1}, {"a", true}};
       },
       "The yarn's rest shape is {\"a\":true,\"b\":1}; it must be \"baked\" or \"straight\"."},
  };
  return table;
}

TEST(DecodeInit, RefusesWithTheMessageOfTheFirstFault) {
  for (const auto& [name, change, message] : refusals()) {
    json init = valid_init();
    change(init);
    auto decoded = decode_init(init);
    ASSERT_FALSE(decoded.has_value()) << name;
    EXPECT_EQ(decoded.error().message, message) << name;
    // Besides the text, the whole error must equal an app-kind SimError with that message, so no
    // other kind passes.
    EXPECT_EQ(decoded.error(), yarn_sim::SimError::app(std::string(message))) << name;
  }
}

TEST(DecodeInit, ChecksKeysInTheirFixedOrder) {
  // Every later key is broken too; only the earliest one is reported.
  json init = valid_init();
  // curveLengths is reported though radiiPerCurve and kFriction are broken too; removing
  // restCurvature then shows it is checked before all of them.
  init["curveLengths"] = 1;
  init["radiiPerCurve"] = 1;
  init["kFriction"] = "x";
  EXPECT_EQ(decode_init(init).error().message,
            "The simulation's input curveLengths must be a list of numbers.");
  init.erase("restCurvature");
  EXPECT_EQ(decode_init(init).error().message, "The simulation's input restCurvature is missing.");

  json late = valid_init();
  // Optional lists keep their place in the order: restScaleMin comes before kFriction, which comes
  // before massInflation.
  late["restScaleMin"] = 7;
  late["kFriction"] = nullptr;
  late["massInflation"] = nullptr;
  EXPECT_EQ(decode_init(late).error().message,
            "The simulation's input restScaleMin must be a list of numbers.");
  late.erase("restScaleMin");
  EXPECT_EQ(decode_init(late).error().message,
            "The simulation's input kFriction is null; it must be a number.");
}

TEST(DecodeInit, AnInitThatIsNoObjectMissesItsFirstKey) {
  // Any init that is not an object, even a list holding a valid init, fails on the first key,
  // restCurvature, as missing.
  for (const json& init : {json(nullptr), json(3), json("init"), json::array({valid_init()})})
    EXPECT_EQ(decode_init(init).error().message, "The simulation's input restCurvature is missing.")
        << init.dump();
}

}  // namespace
}  // namespace yarn_sim_plugin
