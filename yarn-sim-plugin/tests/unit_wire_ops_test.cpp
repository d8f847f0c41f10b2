/*
 * Tests reading a JSON list of simulation ops. read_ops_text turns text into a vector of Op or an
 * error string, and parse_keeping_duplicates is the parser under it, which keeps repeated keys and
 * caps nesting depth. One table gives every accepted spelling of an op together with the ops it
 * must yield. A second table gives refused inputs with the exact error text the reader must
 * return. Further tests cover the type each value gets, malformed JSON, the 128-level nesting cap,
 * and how last_member_wins collapses repeated keys.
 */
#include "wire_op_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "yarn_sim_plugin/wire_json.hpp"

namespace yarn_sim_plugin {
namespace {

using nlohmann::json;

// Builds the op that the setDrag rows are expected to yield, to keep the table short.
Op drag(double v) { return Op{OpKind::SetDrag, v}; }

// One accepted input, paired with the ops it must read back as, in order.
struct Accepted {
  std::string_view text;
  std::vector<Op> ops;
};

// Both statics are built on the first call and shared by every later call. The config matches the
// list form [2, {...}, [1,2]], so its fields run chartScale, baseFrameNormals, twistAngles in that
// order.
const std::vector<Accepted>& accepted() {
  static const RenderVertDataConfig config{2.0, json{{"$t", "Float32Array"}, {"$b64", ""}},
                                           json::array({1, 2})};
  static const std::vector<Accepted> table = {
      {R"([])", {}},
      {R"([{"op":"setDrag","value":0.5}])", {drag(0.5)}},
      {R"([{"value":0.5,"op":"setDrag"}])", {drag(0.5)}},
      {R"([{"op":"setDrag","extra":[1,{}],"value":0.5,"extra":3}])", {drag(0.5)}},
      {R"([["setDrag",0.5]])", {drag(0.5)}},
      {R"([{"op":{"setDrag":null},"value":0.5}])", {drag(0.5)}},
      {R"([{"op":"setDrag","value":1}])", {drag(1.0)}},
      {R"([["setTotalSteps",4294967295],["setTotalSteps",0],["setNumIterations",-0]])",
       {Op{OpKind::SetTotalSteps, 4294967295u}, Op{OpKind::SetTotalSteps, 0u},
        Op{OpKind::SetNumIterations, 0u}}},
      {R"([["setCollisionsEnabled",false],{"op":"setDetectionPeriod","value":3}])",
       {Op{OpKind::SetCollisionsEnabled, false}, Op{OpKind::SetDetectionPeriod, 3u}}},
      {R"([["setTimestep",1e-4],["setKFriction",-2],["setKCollision",3.5],
          ["setBarrierThicknessMultiplier",2],["setHardCoreFraction",0.1],
          ["setDetectionScaler",1.5],["setAccelerationRatio",0.25],["setCollisionRadiusScale",1]])",
       {Op{OpKind::SetTimestep, 1e-4}, Op{OpKind::SetKFriction, -2.0},
        Op{OpKind::SetKCollision, 3.5}, Op{OpKind::SetBarrierThicknessMultiplier, 2.0},
        Op{OpKind::SetHardCoreFraction, 0.1}, Op{OpKind::SetDetectionScaler, 1.5},
        Op{OpKind::SetAccelerationRatio, 0.25}, Op{OpKind::SetCollisionRadiusScale, 1.0}}},
      // The render configuration as an object (any order, extra keys) or as a list of three;
      // its two lists are held as received, a repeated key inside them keeping the later value.
      {R"([{"op":"configureRenderVertData","value":{"twistAngles":[1,2],"x":0,"chartScale":2,
          "baseFrameNormals":{"$t":"Uint32Array","$t":"Float32Array","$b64":""}}}])",
       {Op{OpKind::ConfigureRenderVertData, config}}},
      {R"([["configureRenderVertData",[2,{"$b64":"","$t":"Float32Array"},[1,2]]]])",
       {Op{OpKind::ConfigureRenderVertData, config}}},
  };
  // Rows show that key order does not matter and unknown keys are ignored, even when they repeat.
  // An op can also be a two-element [tag, value] list or a one-key {tag: null} map. A JSON integer
  // is accepted where an f64 is wanted. The u32 range runs from 0 to 4294967295, and -0 counts as
  // the integer 0.
  return table;
}

// ASSERT stops the loop at the first row the reader refuses, and prints that row's text with the
// reader's message. EXPECT lets a mismatch in the read ops go on to the next row.
TEST(ReadOps, AcceptsEveryFormOfAnOp) {
  for (const auto& [text, ops] : accepted()) {
    auto read = read_ops_text(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    EXPECT_EQ(*read, ops) << text;
  }
}

// The same literal 7 becomes a u32 for setTotalSteps and a double for setDrag, so a value's type
// follows the op's kind and not the form of the JSON number.
TEST(ReadOps, ValuesHaveTheTypeOfTheirVariant) {
  auto read = read_ops_text(R"([["setTotalSteps",7],["setDrag",7],["setCollisionsEnabled",true]])");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(std::holds_alternative<std::uint32_t>((*read)[0].value));
  EXPECT_TRUE(std::holds_alternative<double>((*read)[1].value));
  EXPECT_TRUE(std::holds_alternative<bool>((*read)[2].value));
}

// This must list all fourteen names, in the order the reader prints them, because unknown-variant
// messages are compared verbatim.
constexpr std::string_view kAllVariants =
    "`setTotalSteps`, `setTimestep`, `setNumIterations`, `setKFriction`, `setDrag`, "
    "`setKCollision`, `setBarrierThicknessMultiplier`, `setHardCoreFraction`, "
    "`setDetectionPeriod`, `setDetectionScaler`, `setAccelerationRatio`, "
    "`setCollisionsEnabled`, `setCollisionRadiusScale`, `configureRenderVertData`";

// The message is an owned string because some rows build it with fmt::format.
struct Refused {
  std::string_view text;
  std::string message;
};

// Tags are case-sensitive. A u32 refuses any number written as a float, even 5000.0 or 1e3, and
// the message prints it in shortest form (5000, 1000). Repeated field names of an op or of the
// render config are refused, unlike repeats inside free JSON values. For the render config,
// missing fields are reported in the order chartScale, baseFrameNormals, twistAngles.
const std::vector<Refused>& refused() {
  static const std::vector<Refused> table = {
      {R"({"op":"setDrag","value":1})", "invalid type: map, expected a sequence"},
      {R"([5])", "invalid type: integer `5`, expected adjacently tagged enum Op"},
      {R"(["setDrag"])", "invalid type: string \"setDrag\", expected adjacently tagged enum Op"},
      {R"([null])", "invalid type: null, expected adjacently tagged enum Op"},
      {R"([[]])", "invalid length 0, expected adjacently tagged enum Op"},
      {R"([["setDrag"]])", "invalid length 1, expected adjacently tagged enum Op"},
      {R"([["setDrag",0.5,1]])", "invalid length 3, expected fewer elements in array"},
      {R"([[1,0.5]])", "invalid type: integer `1`, expected variant identifier"},
      {R"([["setdrag",0.5]])",
       fmt::format("unknown variant `setdrag`, expected one of {}", kAllVariants)},
      {R"([{"op":"SetDrag","value":0.5}])",
       fmt::format("unknown variant `SetDrag`, expected one of {}", kAllVariants)},
      {R"([{"op":1,"value":0.5}])", "invalid type: integer `1`, expected string or map"},
      {R"([{"op":["setDrag"],"value":0.5}])", "invalid type: sequence, expected string or map"},
      {R"([{"op":{},"value":0.5}])", "invalid value: map, expected map with a single key"},
      {R"([{"op":{"setDrag":null,"setTimestep":null},"value":0.5}])",
       "invalid value: map, expected map with a single key"},
      {R"([{"op":{"setDrag":1},"value":0.5}])", "invalid type: integer `1`, expected unit variant"},
      {R"([{"value":0.5}])", "missing field `op`"},
      {R"([{}])", "missing field `op`"},
      {R"([{"op":"setDrag"}])", "missing field `value`"},
      {R"([{"op":"setDrag","value":0.5,"op":"setDrag"}])", "duplicate field `op`"},
      {R"([{"op":"setDrag","value":0.5,"value":0.5}])", "duplicate field `value`"},
      {R"([{"value":0.5,"value":0.5,"op":"setDrag"}])", "duplicate field `value`"},
      {R"([["setTotalSteps",5000.5]])", "invalid type: floating point `5000.5`, expected u32"},
      {R"([["setTotalSteps",5000.0]])", "invalid type: floating point `5000`, expected u32"},
      {R"([["setTotalSteps",1e3]])", "invalid type: floating point `1000`, expected u32"},
      {R"([["setTotalSteps",-1]])", "invalid value: integer `-1`, expected u32"},
      {R"([["setDetectionPeriod",4294967296]])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([["setNumIterations","3"]])", "invalid type: string \"3\", expected u32"},
      {R"([["setDrag","0.5"]])", "invalid type: string \"0.5\", expected f64"},
      {R"([["setDrag",null]])", "invalid type: null, expected f64"},
      {R"([["setCollisionsEnabled",1]])", "invalid type: integer `1`, expected a boolean"},
      {R"([{"value":"x","op":"setTimestep"}])", "invalid type: string \"x\", expected f64"},
      {R"([["configureRenderVertData",5]])",
       "invalid type: integer `5`, expected struct RenderVertDataConfig"},
      {R"([["configureRenderVertData",[]]])",
       "invalid length 0, expected struct RenderVertDataConfig with 3 elements"},
      {R"([["configureRenderVertData",[1,{}]]])",
       "invalid length 2, expected struct RenderVertDataConfig with 3 elements"},
      {R"([["configureRenderVertData",[1,{},{},{}]]])",
       "invalid length 4, expected fewer elements in array"},
      {R"([["configureRenderVertData",["1",{},{}]]])", "invalid type: string \"1\", expected f64"},
      {R"([["configureRenderVertData",{}]])", "missing field `chartScale`"},
      {R"([["configureRenderVertData",{"twistAngles":0,"baseFrameNormals":0}]])",
       "missing field `chartScale`"},
      {R"([["configureRenderVertData",{"chartScale":1,"twistAngles":0}]])",
       "missing field `baseFrameNormals`"},
      {R"([["configureRenderVertData",{"chartScale":1,"baseFrameNormals":0}]])",
       "missing field `twistAngles`"},
      {R"([["configureRenderVertData",{"chartScale":true,"baseFrameNormals":0,"twistAngles":0}]])",
       "invalid type: boolean `true`, expected f64"},
      {R"([["configureRenderVertData",{"chartScale":1,"chartScale":1,"baseFrameNormals":0,"twistAngles":0}]])",
       "duplicate field `chartScale`"},
      {R"([["configureRenderVertData",{"chartScale":1,"baseFrameNormals":0,"baseFrameNormals":0,"twistAngles":0}]])",
       "duplicate field `baseFrameNormals`"},
      {R"([["configureRenderVertData",{"chartScale":1,"twistAngles":0,"baseFrameNormals":0,"twistAngles":0}]])",
       "duplicate field `twistAngles`"},
      // One refused element refuses the list, wherever it stands.
      {R"([["setDrag",0.3],["setTotalSteps",-1],["setDrag",0.4]])",
       "invalid value: integer `-1`, expected u32"},
      {R"([["setDrag",0.3],["setDrag",0.4],7])",
       "invalid type: integer `7`, expected adjacently tagged enum Op"},
  };
  // The last two rows show that the reader stops at the first bad element and returns its message,
  // with no partial list.
  return table;
}

// The message is compared character for character, so any change in the reader's wording must be
// made here too.
TEST(ReadOps, RefusesTheWholeListWithTheReadersMessage) {
  for (const auto& [text, message] : refused()) {
    auto read = read_ops_text(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

// These cover empty text, an unclosed list, a trailing comma, text after the value, a missing
// member value and a byte that is not valid UTF-8. Only the refusal is checked, not the message.
TEST(ReadOps, MalformedTextIsRefused) {
  for (std::string_view text : {"", "[", "[1,]", "[1] x", "{\"a\":}", "[\"\xff\"]"})
    EXPECT_FALSE(read_ops_text(text).has_value()) << text;
}

// 128 levels is the deepest accepted, and 129 is the first refused.
TEST(ParseKeepingDuplicates, RefusesNestingDeeperThan128Levels) {
  // For example, nested(3) gives "[[[]]]".
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_keeping_duplicates(nested(128)).has_value());
  EXPECT_EQ(parse_keeping_duplicates(nested(129)).error(),
            "the JSON text nests deeper than 128 levels");
  // A render configuration whose list nests a million levels is refused, not a stack overflow.
  const std::string deep = R"([["configureRenderVertData",[1,)" + nested(1000000) + ",0]]]";
  // The depth check fires while parsing, before the reader looks at the op, so the op's own errors
  // never show.
  EXPECT_EQ(read_ops_text(deep).error(), "the JSON text nests deeper than 128 levels");
}

// parse_keeping_duplicates returns an ordered_json that keeps repeated keys where they stand, and
// last_member_wins folds each repeat into its later value.
TEST(ParseKeepingDuplicates, KeepsEveryMemberInDocumentOrder) {
  auto value = parse_keeping_duplicates(R"({"b":1,"a":[{"k":1,"k":2}],"b":3})");
  ASSERT_TRUE(value.has_value()) << value.error();
  std::vector<std::string> keys;
  // Walking the raw member list shows each repeat, which a lookup by key would hide.
  for (const auto& [key, member] : value->get_ref<const nlohmann::ordered_json::object_t&>())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  // The inner object still has both "k" members.
  EXPECT_EQ(value->at("a").at(0).size(), 2u);
  // The collapse also reaches objects nested in lists: "k" keeps 2 and "b" keeps 3.
  EXPECT_EQ(last_member_wins(*value), json::parse(R"({"a":[{"k":2}],"b":3})"));
}

}  // namespace
}  // namespace yarn_sim_plugin
