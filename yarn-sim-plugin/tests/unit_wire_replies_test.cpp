/*
 * Tests the byte and text form of the plugin's replies. RelaxBatchResult packs into twenty
 * little-endian bytes, and le::f32_bytes writes raw floats with no header. The Created and
 * RelaxCreated replies are compact JSON with a fixed key order, and bytes that are not UTF-8 are
 * replaced rather than refused. WireError carries a SimError's fields to JSON with sorted keys,
 * and its condition and values are present only when the SimError has a condition.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "wire_created.hpp"
#include "wire_error.hpp"
#include "wire_relax.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The layout is five four-byte fields in order: the u32 frames, the first flag, the second flag,
// the f32 and the final u32. Each is written low byte first, so 0x01020304 comes out as 4, 3, 2,
// 1.
TEST(RelaxBatchResult, IsTwentyLittleEndianBytesInFieldOrder) {
  const RelaxBatchResult result{40, true, false, 0.5f, 0x01020304u};
  const auto bytes = result.bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()),
            (Bytes{40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x3F, 4, 3, 2, 1}));

  // A flag takes all four bytes of its slot, as 1 or 0. The sign of -0.0f is kept in the float's
  // top byte, and the maximum u32 is written as four 0xFF bytes.
  const auto flags = RelaxBatchResult{0xFFFFFFFFu, false, true, -0.0f, 0}.bytes();
  EXPECT_EQ(Bytes(flags.begin(), flags.end()),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}));
}

// from() fills the last field from most_contacts (12), not from contacts (9). It also places done
// before converged, as the expected bytes show: 0 then 1.
TEST(RelaxBatchResult, CarriesTheStatusOfTheBatchButNotItsContacts) {
  yarn_sim::RelaxStatus status;
  status.frames = 40;
  status.displacement = 0.25f;
  status.contacts = 9;
  status.most_contacts = 12;
  status.done = false;
  status.converged = true;
  const auto bytes = RelaxBatchResult::from(status).bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()),
            (Bytes{40, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x00, 0x80, 0x3E, 12, 0, 0, 0}));
}

TEST(RawFloatReply, IsFourLittleEndianBytesPerFloatWithoutHeader) {
  // The third value is built from raw bits, and its four bytes must come out unchanged.
  const std::vector<float> values{1.0f, -2.0f, std::bit_cast<float>(0x7FC00001u)};
  EXPECT_EQ(le::f32_bytes(values),
            (Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0x01, 0x00, 0xC0, 0x7F}));
  // An empty list gives an empty reply rather than a header or an error.
  EXPECT_TRUE(le::f32_bytes({}).empty());
}

// Keys appear in declared order, not sorted, and the text has no spaces. adapter_text appends "
// (Vulkan)" to the name it is given.
TEST(CreatedReplies, AreCompactWithKeysInTheirFixedOrder) {
  const Created created{7, 4, 3, "mid", adapter_text("llvmpipe (LLVM 15.0.6, 256 bits)")};
  EXPECT_EQ(created.to_json_text(), R"j({"id":7,"nVerts":4,"nSegs":3,"tier":"mid",)j"
                                    R"j("adapter":"llvmpipe (LLVM 15.0.6, 256 bits) (Vulkan)"})j");
  // The largest u32 id is written in full, and quotes in the adapter name are escaped.
  const RelaxCreated relax{4294967295u, "default", "GPU \"X\" (Vulkan)"};
  EXPECT_EQ(relax.to_json_text(),
            R"j({"id":4294967295,"tier":"default","adapter":"GPU \"X\" (Vulkan)"})j");
}

// Each invalid byte becomes one UTF-8 replacement character, so "Card\xff\xfe" gains two.
TEST(CreatedReplies, AdapterNameThatIsNotUtf8IsReplacedNotRefused) {
  const Created created{1, 0, 0, "default", adapter_text("Card\xff\xfe")};
  EXPECT_EQ(created.to_json_text(),
            "{\"id\":1,\"nVerts\":0,\"nSegs\":0,\"tier\":\"default\","
            "\"adapter\":\"Card\xEF\xBF\xBD\xEF\xBF\xBD (Vulkan)\"}");
  // A lone lead byte with no continuation is replaced in the same way. This name was not passed
  // through adapter_text, so no suffix is added.
  const RelaxCreated relax{1, "mid", "\xc3"};
  EXPECT_EQ(relax.to_json_text(), "{\"id\":1,\"tier\":\"mid\",\"adapter\":\"\xEF\xBF\xBD\"}");
}

// A labelled SimError paired with the exact JSON text it must produce.
struct WireCase {
  std::string_view name;
  yarn_sim::SimError error;
  std::string_view text;
};

// Keys are written in sorted order: message, simAction, simCondition, simLabel, simValues. An app
// error has no simCondition or simValues.
TEST(WireErrorJson, KeysAndValuesAreSortedAndConditionIsOptional) {
  using yarn_sim::SimAction;
  using yarn_sim::SimCondition;
  using yarn_sim::SimError;
  // In the "repeated name" case the condition lists "z" twice, and the output keeps the later
  // value "3", sorted after "a".
  const WireCase cases[] = {
      {"application", SimError::app("There is no simulation numbered 5."),
       R"({"message":"There is no simulation numbered 5.","simAction":"report","simLabel":"App"})"},
      {"device", SimError::tier_differs("default", "mid"),
       R"({"message":"The graphics device gave memory tier default, and the simulation was set up )"
       R"(for tier mid at startup.","simAction":"reload","simCondition":"tier_differs",)"
       R"("simLabel":"Graphics device","simValues":{"asked":"mid","granted":"default"}})"},
      {"new device", SimError::relax_too_large(300, 200),
       R"({"message":"The fabric is too large for this graphics device to settle: it needs a )"
       R"(buffer of 300 bytes, and the device binds 200 bytes at most.","simAction":"new-device",)"
       R"("simCondition":"relax_too_large","simLabel":"Graphics device",)"
       R"("simValues":{"bytes":"300","limit":"200"}})"},
      {"repeated name",
       SimError{"M.", SimCondition{"c", {{"z", "1"}, {"a", "2"}, {"z", "3"}}}, true,
                SimAction::Report},
       R"({"message":"M.","simAction":"report","simCondition":"c","simLabel":"App",)"
       R"("simValues":{"a":"2","z":"3"}})"},
      {"not utf-8", SimError::app("Bad \xff."),
       "{\"message\":\"Bad \xEF\xBF\xBD.\",\"simAction\":\"report\",\"simLabel\":\"App\"}"},
  };
  // The name is printed on failure so that a mismatch points to its case.
  for (const auto& [name, error, text] : cases)
    EXPECT_EQ(WireError::from(error).to_json_text(), text) << name;
}

// no_adapter drops the trailing ". " from its reason. The reason is then used both inside the
// message and as the "reason" value.
TEST(WireErrorJson, FromKeepsTheFieldsOfTheSimError) {
  const auto wire = WireError::from(yarn_sim::SimError::no_adapter("none found. "));
  EXPECT_EQ(wire.message, "No graphics adapter is available: none found.");
  EXPECT_EQ(wire.sim_label, "Graphics device");
  EXPECT_EQ(wire.sim_action, "reload");
  EXPECT_EQ(wire.sim_condition, "no_adapter_reason");
  EXPECT_EQ(wire.sim_values, (std::map<std::string, std::string>{{"reason", "none found"}}));
  // An app error leaves both optional fields empty rather than set to empty values.
  const auto app = WireError::from(yarn_sim::SimError::app("X."));
  EXPECT_FALSE(app.sim_condition.has_value());
  EXPECT_FALSE(app.sim_values.has_value());
}

}  // namespace
}  // namespace yarn_sim_plugin
