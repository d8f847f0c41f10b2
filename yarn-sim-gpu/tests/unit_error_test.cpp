/*
 * Checks the simulation's error values. tail trims a reason string, SimError::app builds an
 * application error with no condition, and each graphics-device constructor yields a sentence, a
 * condition code with named string values, and a suggested action. Streaming a SimError prints
 * only its message, and each SimAction has a fixed text. The constructor table shows that every
 * reason passes through tail before it is used, because trailing spaces and full stops vanish both
 * from the sentence and from the condition values.
 */
#include "yarn_sim/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using yarn_sim::SimAction;
using yarn_sim::SimError;
using yarn_sim::tail;

// The expected outputs fix the order: white space goes from both ends first, then the trailing
// full stops, once each. So "a. ." keeps "a. ", because after its last stop is removed the exposed
// space is not trimmed again.
TEST(Tail, TrimsWhiteSpaceThenTrailingFullStops) {
  // Which characters count as white space is fixed only by these rows. U+3000, U+00A0, U+2029,
  // U+0085 and U+200A are stripped, while U+200B and the one-character ellipsis U+2026 are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"  device lost.  ", "device lost"},
      {"gone...", "gone"},
      {"a. .", "a. "},
      {"....", ""},
      {"   ", ""},
      {"", ""},
      {"wait\u2026", "wait\u2026"},
      {"\u3000\u00a0full-width\u2029", "full-width"},
      {"\u0085x\u200a", "x"},
      {"\u200bkept\u200b", "\u200bkept\u200b"},  // zero-width space is not White_Space
      {"\t\n\v\f\r.", ""},
      {"\xff bad.", "\xff bad"},  // malformed UTF-8 is kept as it is
  };
  // The input is printed in quotes so that an empty or all-space case can still be told apart in a
  // failure report.
  for (const auto& [in, out] : cases) EXPECT_EQ(tail(in), out) << '"' << in << '"';
}

// An application error carries its sentence unchanged and no condition, is marked from_app, asks
// only for a report, and has the label "App".
TEST(SimError, AppErrorHasNoConditionAndReports) {
  const auto e = SimError::app("There is no yarn to simulate.");
  EXPECT_EQ(e.message, "There is no yarn to simulate.");
  EXPECT_FALSE(e.condition.has_value());
  EXPECT_TRUE(e.from_app);
  EXPECT_EQ(e.action, SimAction::Report);
  EXPECT_EQ(e.label(), "App");
}

// One row per device constructor: the error it built, the exact sentence, the condition code, the
// named values in their order, and the action.
struct CtorCase {
  SimError error;
  const char* message;
  const char* code;
  std::vector<std::pair<std::string_view, std::string>> values;
  SimAction action;
};

TEST(SimError, GraphicsDeviceConstructors) {
  // The sentence is the fixed text, the trimmed reason, then one full stop. " no Vulkan driver.. "
  // becomes ": no Vulkan driver.", and "." becomes ": ." while its value is "". Byte counts appear
  // as plain decimal strings, and adapter_too_small's required figures appear in the sentence but
  // not among its values.
  const CtorCase cases[] = {
      {SimError::no_adapter(" no Vulkan driver.. "),
       "No graphics adapter is available: no Vulkan driver.",
       "no_adapter_reason",
       {{"reason", "no Vulkan driver"}},
       SimAction::Reload},
      {SimError::no_adapter("."),
       "No graphics adapter is available: .",
       "no_adapter_reason",
       {{"reason", ""}},
       SimAction::Reload},
      {SimError::open_failed("mid", "limits exceeded."),
       "The graphics device could not be opened at memory tier mid: limits exceeded.",
       "open_failed",
       {{"tier", "mid"}, {"reason", "limits exceeded"}},
       SimAction::Reload},
      {SimError::read_failed("stagingPos", "device lost"),
       "Results could not be read back from the graphics device (stagingPos): device lost.",
       "read_failed",
       {{"what", "stagingPos"}, {"reason", "device lost"}},
       SimAction::Report},
      {SimError::tier_differs("default", "mid"),
       "The graphics device gave memory tier default, and the simulation was set up for tier mid "
       "at startup.",
       "tier_differs",
       {{"granted", "default"}, {"asked", "mid"}},
       SimAction::Reload},
      {SimError::relax_too_large(300000000, 268435456),
       "The fabric is too large for this graphics device to settle: it needs a buffer of 300000000 "
       "bytes, and the device binds 268435456 bytes at most.",
       "relax_too_large",
       {{"bytes", "300000000"}, {"limit", "268435456"}},
       SimAction::NewDevice},
      {SimError::tier_unsupported("default", "mid", 268435455, 4294967295),
       "The graphics adapter now supports memory tier default only, and the simulation was set up "
       "for tier mid at startup (largest storage binding 268435455 bytes, largest buffer "
       "4294967295 bytes).",
       "tier_unsupported",
       {{"supported", "default"},
        {"asked", "mid"},
        {"storageBinding", "268435455"},
        {"buffer", "4294967295"}},
       SimAction::Reload},
      {SimError::adapter_too_small(4, 256, 1024),
       "The graphics adapter is below what the simulation needs: it has 4 storage buffers per "
       "shader stage, a work group of 256 and 1024 invocations per work group, and the simulation "
       "needs 8, 256 and 256.",
       "adapter_too_small",
       {{"storageBuffers", "4"}, {"workGroup", "256"}, {"invocations", "1024"}},
       SimAction::NewDevice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.message, c.message);
    // ASSERT stops this case before the condition is dereferenced on the next lines.
    ASSERT_TRUE(c.error.condition.has_value());
    EXPECT_EQ(c.error.condition->code, c.code);
    EXPECT_EQ(c.error.condition->values, c.values);
    EXPECT_FALSE(c.error.from_app);
    EXPECT_EQ(c.error.label(), "Graphics device");
    EXPECT_EQ(c.error.action, c.action);
  }
}

// A device error and an app error with the same message stream identically, so the stream carries
// neither the label nor the condition.
TEST(SimError, DisplayIsTheMessageOnly) {
  const auto a = SimError::tier_differs("default", "mid");
  auto b = SimError::app(a.message);
  std::ostringstream sa, sb;
  sa << a;
  sb << b;
  EXPECT_EQ(sa.str(), a.message);
  EXPECT_EQ(sa.str(), sb.str());
}

// These are the exact lower-case texts, with the two-word action hyphenated.
TEST(SimAction, Texts) {
  EXPECT_EQ(yarn_sim::to_text(SimAction::Report), "report");
  EXPECT_EQ(yarn_sim::to_text(SimAction::Reload), "reload");
  EXPECT_EQ(yarn_sim::to_text(SimAction::NewDevice), "new-device");
}

}  // namespace
