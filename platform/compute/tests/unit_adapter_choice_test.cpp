// Which physical device becomes the adapter.

#include "adapter_choice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace compute::detail {
namespace {

using T = DeviceType;

// chosen is the index into candidates that pick_adapter should return, or nullopt when none
// qualifies. Each candidate gives a device type and whether it is usable.
struct ChoiceCase {
  const char* name;
  std::vector<AdapterCandidate> candidates;
  RequestAdapterOptions options;
  std::optional<std::size_t> chosen;
};

// Across these cases the ranking is discrete, then integrated, then virtual, then CPU. Unusable
// devices are skipped, and ties go to the earliest one. LowPower puts integrated ahead of
// discrete, and a forced fallback accepts only a CPU adapter. For example, the first case lists
// Cpu, VirtualGpu, IntegratedGpu, DiscreteGpu, so index 3 wins.
const ChoiceCase kCases[] = {
    {"discrete before integrated, virtual and CPU",
     {{T::Cpu, true}, {T::VirtualGpu, true}, {T::IntegratedGpu, true}, {T::DiscreteGpu, true}},
     {PowerPreference::HighPerformance, false},
     3},
    {"integrated before virtual and CPU",
     {{T::Cpu, true}, {T::VirtualGpu, true}, {T::IntegratedGpu, true}},
     {},
     2},
    {"virtual before CPU", {{T::Cpu, true}, {T::VirtualGpu, true}}, {}, 1},
    {"a CPU adapter alone is taken without forcing the fallback", {{T::Cpu, true}}, {}, 0},
    {"unusable devices are skipped", {{T::DiscreteGpu, false}, {T::Cpu, true}}, {}, 1},
    {"the first of equals", {{T::DiscreteGpu, true}, {T::DiscreteGpu, true}}, {}, 0},
    {"low power prefers integrated",
     {{T::DiscreteGpu, true}, {T::IntegratedGpu, true}},
     {PowerPreference::LowPower, false},
     1},
    {"forced fallback takes the CPU adapter",
     {{T::DiscreteGpu, true}, {T::Cpu, true}},
     {PowerPreference::None, true},
     1},
    {"forced fallback without a CPU adapter finds none",
     {{T::DiscreteGpu, true}},
     {PowerPreference::None, true},
     std::nullopt},
    {"nothing usable", {{T::Cpu, false}}, {}, std::nullopt},
    {"no devices", {}, {}, std::nullopt},
};

TEST(PickAdapter, RanksByDeviceType) {
  // The case name is streamed into the failure, so a mismatch inside the loop says which case it
  // was.
  for (const auto& c : kCases) EXPECT_EQ(pick_adapter(c.candidates, c.options), c.chosen) << c.name;
}

// The text starts with the general sentence, which says "CPU" under a forced fallback. It then
// adds each candidate's name with its reason. A usable non-CPU device gets "not a CPU adapter"
// when the fallback is forced.
TEST(NoAdapterText, NamesEachDeviceAndWhyItWasPassedOver) {
  const struct {
    const char* name;
    std::vector<AdapterCandidate> candidates;
    RequestAdapterOptions options;
    const char* text;
  } cases[] = {
      {"no devices", {}, {}, "no Vulkan adapter with compute support was found"},
      {"unusable devices",
       {{T::DiscreteGpu, false, "gpu one", "Vulkan 1.0 only, 1.1 needed"},
        {T::Cpu, false, "cpu two", "no compute queue"}},
       {},
       "no Vulkan adapter with compute support was found; gpu one: Vulkan 1.0 only, 1.1 needed; "
       "cpu two: no compute queue"},
      {"forced fallback",
       {{T::DiscreteGpu, true, "gpu one"}, {T::Cpu, false, "cpu two", "no compute queue"}},
       {PowerPreference::None, true},
       "no CPU Vulkan adapter with compute support was found; gpu one: not a CPU adapter; "
       "cpu two: no compute queue"},
  };
  for (const auto& c : cases) {
    // The ASSERT stops the test at the first case that unexpectedly yields an adapter, before its
    // text is compared.
    ASSERT_FALSE(pick_adapter(c.candidates, c.options).has_value()) << c.name;
    EXPECT_EQ(no_adapter_text(c.candidates, c.options), c.text) << c.name;
  }
}

}  // namespace
}  // namespace compute::detail
