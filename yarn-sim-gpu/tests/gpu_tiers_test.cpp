// The tier probe and the simulation device on the test adapter, and on a fake environment.

#include "yarn_sim/tiers.hpp"

#include <compute/testing.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace yarn_sim {
namespace {

using compute::AdapterOverride;
using Values = std::vector<std::pair<std::string_view, std::string>>;

// Starts from the default limits and changes only the storage-binding and buffer sizes.
compute::Limits limits_with(std::uint32_t storage_binding, std::uint64_t buffer) {
  auto l = compute::Limits::defaults();
  l.max_storage_buffer_binding_size = storage_binding;
  l.max_buffer_size = buffer;
  return l;
}

// Options whose instances see the test adapter through `override`.
SimGpuOptions faked(AdapterOverride override) {
  auto fake = std::make_shared<compute::testing::FakeEnvironment>();
  fake->set_adapter_override(std::move(override));
  return SimGpuOptions{.environment = std::move(fake)};
}

// The ASSERT leaves only this helper, not the calling test. The later EXPECTs then run only when a
// condition exists.
void expect_condition(const SimError& e, std::string_view code, const Values& values) {
  ASSERT_TRUE(e.condition.has_value()) << e.message;
  EXPECT_EQ(e.condition->code, code) << e.message;
  EXPECT_EQ(e.condition->values, values) << e.message;
}

// Sets an environment variable for the life of the guard.
class ScopedEnv {
 public:
  // Copies any earlier value into a string before setenv replaces it, and restores it on
  // destruction. With no earlier value, the variable is unset instead. name_ keeps the pointer
  // only, so the name must outlive the guard, as string literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProbeSimTier, TheTestAdapterAnswersDefault) {
  // Lavapipe binds 128 MiB at most.
  const auto tier = probe_sim_tier_async();
  ASSERT_TRUE(tier.has_value()) << tier.error().message;
  EXPECT_EQ(*tier, SimMemoryTier::Default);
}

// 268435456 is 256 MiB. Both limits at exactly that give Mid, and one byte short in either gives
// Default.
TEST(ProbeSimTier, AnswersMidOnlyWhenBindingAndBufferBothHold256MiB) {
  const struct {
    compute::Limits limits;
    SimMemoryTier tier;
  } cases[] = {
      {limits_with(268435456, 268435456), SimMemoryTier::Mid},
      {limits_with(268435456, 268435455), SimMemoryTier::Default},
      {limits_with(268435455, 1ull << 32), SimMemoryTier::Default},
  };
  for (const auto& c : cases) {
    const auto tier = probe_sim_tier_async(faked({.limits = c.limits}));
    ASSERT_TRUE(tier.has_value()) << tier.error().message;
    EXPECT_EQ(*tier, c.tier) << c.limits.max_buffer_size;
  }
}

TEST(ProbeSimTier, RefusesAnAdapterTooSmallForTheDefaultTier) {
  auto limits = limits_with(268435456, 268435456);
  // A workgroup width of 128 is below the 256 invocations the kernels use, so even generous memory
  // limits cannot save the adapter.
  limits.max_compute_workgroup_size_x = 128;
  const auto tier = probe_sim_tier_async(faked({.limits = limits}));
  ASSERT_FALSE(tier.has_value());
  expect_condition(tier.error(), "adapter_too_small",
                   {{"storageBuffers", "8"}, {"workGroup", "128"}, {"invocations", "256"}});
}

TEST(ProbeSimTier, NoVulkanDriverAtAllIsNoAdapter) {
  // Both loader variables point at a file that does not exist, so the Vulkan loader finds no
  // driver at all.
  ScopedEnv icd("VK_ICD_FILENAMES", "/nonexistent/tessalune-no-driver.json");
  ScopedEnv drivers("VK_DRIVER_FILES", "/nonexistent/tessalune-no-driver.json");
  const auto tier = probe_sim_tier_async();
  ASSERT_FALSE(tier.has_value());
  ASSERT_TRUE(tier.error().condition.has_value());
  EXPECT_EQ(tier.error().condition->code, "no_adapter_reason");
  EXPECT_EQ(tier.error().action, SimAction::Reload);
  EXPECT_TRUE(tier.error().message.starts_with("No graphics adapter is available: "));
}

TEST(RequestSimDevice, DefaultTierOpensWithTheExactLimitsAsked) {
  const auto sim = request_sim_device_async(SimMemoryTier::Default);
  ASSERT_TRUE(sim.has_value()) << sim.error().message;
  EXPECT_EQ(sim->tier, SimMemoryTier::Default);
  EXPECT_EQ(sim->device.label(), "yarn-sim");
  // Default asks for a 128 MiB binding and a 256 MiB buffer, and the device reports exactly those.
  EXPECT_EQ(sim->device.limits().max_storage_buffer_binding_size, 134217728u);
  EXPECT_EQ(sim->device.limits().max_buffer_size, 268435456u);
  EXPECT_EQ(compute::to_text(sim->info.backend), "Vulkan");
  EXPECT_FALSE(sim->info.name.empty());
  EXPECT_TRUE(static_cast<bool>(sim->queue));
}

TEST(RequestSimDevice, MidOnTheTestAdapterIsUnsupported) {
  const auto sim = request_sim_device_async(SimMemoryTier::Mid);
  ASSERT_FALSE(sim.has_value());
  // The test adapter binds at most 128 MiB (134217728), below Mid. Only the first three of the
  // four reported values are checked.
  const auto& values = sim.error().condition.value().values;
  EXPECT_EQ(sim.error().condition->code, "tier_unsupported");
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], (std::pair<std::string_view, std::string>{"supported", "default"}));
  EXPECT_EQ(values[1], (std::pair<std::string_view, std::string>{"asked", "mid"}));
  EXPECT_EQ(values[2], (std::pair<std::string_view, std::string>{"storageBinding", "134217728"}));
}

TEST(RequestSimDevice, MidOnAnAdapterThatHoldsItOpensAtMid) {
  const auto sim = request_sim_device_async(SimMemoryTier::Mid,
                                            faked({.limits = limits_with(268435456, 268435456)}));
  ASSERT_TRUE(sim.has_value()) << sim.error().message;
  EXPECT_EQ(sim->tier, SimMemoryTier::Mid);
  EXPECT_EQ(sim->device.limits().max_storage_buffer_binding_size, 268435456u);
  EXPECT_EQ(sim->device.limits().max_buffer_size, 268435456u);
}

TEST(RequestSimDevice, BindingBelowTheDefaultTierFailsAtTheDeviceRequest) {
  // 1 << 26 is 64 MiB, below the Default binding. Without a probe first, the failure only appears
  // when the device is opened, as open_failed.
  const auto sim = request_sim_device_async(SimMemoryTier::Default,
                                            faked({.limits = limits_with(1 << 26, 268435456)}));
  ASSERT_FALSE(sim.has_value());
  ASSERT_TRUE(sim.error().condition.has_value());
  EXPECT_EQ(sim.error().condition->code, "open_failed");
  EXPECT_EQ(sim.error().condition->values.at(0),
            (std::pair<std::string_view, std::string>{"tier", "default"}));
  EXPECT_EQ(sim.error().action, SimAction::Reload);
}

TEST(RequestSimDevice, ErrorsOfTheEnvironmentReachTheirConditions) {
  const struct {
    const char* name;
    AdapterOverride fake;
    SimMemoryTier tier;
    std::string_view code;
    Values values;
  } cases[] = {
      {"adapter refused",
       {.adapter_error = "no adapter here."},
       SimMemoryTier::Default,
       "no_adapter_reason",
       {{"reason", "no adapter here"}}},
      {"device refused",
       {.device_error = "  out of memory. "},
       SimMemoryTier::Default,
       "open_failed",
       {{"tier", "default"}, {"reason", "out of memory"}}},
      {"device gives default when mid was asked",
       {.limits = limits_with(268435456, 268435456),
        .device_limits = limits_with(134217728, 268435456)},
       SimMemoryTier::Mid,
       "tier_differs",
       {{"granted", "default"}, {"asked", "mid"}}},
      {"device gives mid when default was asked",
       {.device_limits = limits_with(268435456, 268435456)},
       SimMemoryTier::Default,
       "tier_differs",
       {{"granted", "mid"}, {"asked", "default"}}},
      {"4 storage buffers at mid",
       {.limits =
            [] {
              // One byte short of Mid's binding with only 4 storage buffers. The condition reports
              // the adapter's binding and buffer sizes.
              auto l = limits_with(268435455, 268435456);
              l.max_storage_buffers_per_shader_stage = 4;
              return l;
            }()},
       SimMemoryTier::Mid,
       "tier_unsupported",
       {{"supported", "default"},
        {"asked", "mid"},
        {"storageBinding", "268435455"},
        {"buffer", "268435456"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sim = request_sim_device_async(c.tier, faked(c.fake));
    ASSERT_FALSE(sim.has_value());
    expect_condition(sim.error(), c.code, c.values);
  }
}

}  // namespace
}  // namespace yarn_sim
