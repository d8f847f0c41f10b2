// The adapter check, row by row, and the tier constants.

#include "yarn_sim/tiers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace yarn_sim {
namespace {

using Values = std::vector<std::pair<std::string_view, std::string>>;

// The limits a comfortable adapter reports: enough for both tiers.
compute::Limits roomy() {
  // roomy() starts from the defaults and raises the binding and buffer sizes to 268435456, the Mid
  // tier's binding size. The first row shows Mid accepts these limits, so a row fails only through
  // what its shape changes.
  auto l = compute::Limits::defaults();
  l.max_storage_buffer_binding_size = 268435456;
  l.max_buffer_size = 268435456;
  return l;
}

// One table row. shape edits a fresh roomy() copy. code is the expected condition code, or none
// when the check must succeed. values are the expected name/value pairs, in order.
struct CheckCase {
  const char* name;
  void (*shape)(compute::Limits&);
  SimMemoryTier tier;
  std::optional<std::string_view> code;  // none: accepted
  Values values;
};

// The "exactly 256 MiB" row keeps roomy() unchanged, because roomy() already sits at exactly
// 268435456 for both sizes.
const CheckCase kCases[] = {
    {"roomy adapter at mid", [](compute::Limits&) {}, SimMemoryTier::Mid, std::nullopt, {}},
    {"exactly 256 MiB at mid", [](compute::Limits&) {}, SimMemoryTier::Mid, std::nullopt, {}},
    {"binding one byte short at mid",
     [](compute::Limits& l) { l.max_storage_buffer_binding_size = 268435455; },
     SimMemoryTier::Mid,
     "tier_unsupported",
     {{"supported", "default"},
      {"asked", "mid"},
      {"storageBinding", "268435455"},
      {"buffer", "268435456"}}},
    {"buffer one byte short at mid",
     [](compute::Limits& l) { l.max_buffer_size = 268435455; },
     SimMemoryTier::Mid,
     "tier_unsupported",
     {{"supported", "default"},
      {"asked", "mid"},
      {"storageBinding", "268435456"},
      {"buffer", "268435455"}}},
    {"short binding and 4 storage buffers at mid reports the tier",
     [](compute::Limits& l) {
       // Both checks fail here: the binding is half of Mid's size and only 4 storage buffers
       // remain. The expected tier_unsupported shows the tier check answers before the
       // adapter_too_small check.
       l.max_storage_buffer_binding_size = 134217728;
       l.max_storage_buffers_per_shader_stage = 4;
     },
     SimMemoryTier::Mid,
     "tier_unsupported",
     {{"supported", "default"},
      {"asked", "mid"},
      {"storageBinding", "134217728"},
      {"buffer", "268435456"}}},
    {"4 storage buffers at default",
     [](compute::Limits& l) { l.max_storage_buffers_per_shader_stage = 4; },
     SimMemoryTier::Default,
     "adapter_too_small",
     {{"storageBuffers", "4"}, {"workGroup", "256"}, {"invocations", "256"}}},
    {"work group 128 at default",
     [](compute::Limits& l) { l.max_compute_workgroup_size_x = 128; },
     SimMemoryTier::Default,
     "adapter_too_small",
     {{"storageBuffers", "8"}, {"workGroup", "128"}, {"invocations", "256"}}},
    {"work group 128 at mid",
     [](compute::Limits& l) { l.max_compute_workgroup_size_x = 128; },
     SimMemoryTier::Mid,
     "adapter_too_small",
     {{"storageBuffers", "8"}, {"workGroup", "128"}, {"invocations", "256"}}},
    {"255 invocations at default",
     [](compute::Limits& l) { l.max_compute_invocations_per_workgroup = 255; },
     SimMemoryTier::Default,
     "adapter_too_small",
     {{"storageBuffers", "8"}, {"workGroup", "256"}, {"invocations", "255"}}},
    {"small binding passes at default (the device request refuses it)",
     [](compute::Limits& l) { l.max_storage_buffer_binding_size = 1 << 20; },
     SimMemoryTier::Default,
     std::nullopt,
     {}},
};

// SCOPED_TRACE tags any failure with the row name. An ASSERT failure returns from the whole test,
// so the rows after it go unchecked.
TEST(CheckAdapterSupports, FirstFailingRowAnswers) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto limits = roomy();
    c.shape(limits);
    const auto result = check_adapter_supports(limits, c.tier);
    if (!c.code) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    // The refusal must carry a condition. Its values are compared as a vector, so the pairs must
    // match in order as well as content. from_app must be false.
    ASSERT_TRUE(result.error().condition.has_value());
    EXPECT_EQ(result.error().condition->code, *c.code);
    EXPECT_EQ(result.error().condition->values, c.values);
    EXPECT_FALSE(result.error().from_app);
  }
}

TEST(SimMemoryTier, TextsAndBindingSizes) {
  EXPECT_EQ(to_text(SimMemoryTier::Default), "default");
  EXPECT_EQ(to_text(SimMemoryTier::Mid), "mid");
  // The Default tier's binding size is half of Mid's: 134217728 against 268435456.
  EXPECT_EQ(binding_size(SimMemoryTier::Default), 134217728u);
  EXPECT_EQ(binding_size(SimMemoryTier::Mid), 268435456u);
}

// For each tier, the device limits are the defaults with two changes: the binding size is set to
// the tier's size and the buffer size to 268435456. At Default this gives a 134217728 binding
// inside a 268435456 buffer.
TEST(SimDeviceLimits, DefaultsWithTheTwoSimulationLimits) {
  for (const auto tier : {SimMemoryTier::Default, SimMemoryTier::Mid}) {
    auto expected = compute::Limits::defaults();
    expected.max_storage_buffer_binding_size = static_cast<std::uint32_t>(binding_size(tier));
    expected.max_buffer_size = 268435456;
    EXPECT_EQ(sim_device_limits(tier), expected) << to_text(tier);
  }
}

// The adapter request must ask for high performance and must not force the fallback adapter.
TEST(SimInstanceAndOptions, HighPerformanceWithoutForcedFallback) {
  const auto options = sim_instance_and_options().options;
  EXPECT_EQ(options.power_preference, compute::PowerPreference::HighPerformance);
  EXPECT_FALSE(options.force_fallback_adapter);
}

}  // namespace
}  // namespace yarn_sim
