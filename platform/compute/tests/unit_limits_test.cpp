// WebGPU limits from Vulkan's, and the checks of requested limits.

#include "limits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace compute::detail {
namespace {

using ::testing::HasSubstr;

// Each value differs from the others so that a swapped mapping would show. maxBoundDescriptorSets
// is large enough to be capped, and the three workgroup counts differ so the test can see which
// one is kept.
VkPhysicalDeviceLimits vulkan_limits() {
  VkPhysicalDeviceLimits vk{};
  vk.maxBoundDescriptorSets = 32;
  vk.maxPerStageDescriptorUniformBuffers = 15;
  vk.maxPerStageDescriptorStorageBuffers = 31;
  vk.maxUniformBufferRange = 65536;
  vk.maxStorageBufferRange = 134217728;
  vk.minUniformBufferOffsetAlignment = 16;
  vk.minStorageBufferOffsetAlignment = 32;
  vk.maxComputeSharedMemorySize = 32768;
  vk.maxComputeWorkGroupInvocations = 1024;
  vk.maxComputeWorkGroupSize[0] = 1024;
  vk.maxComputeWorkGroupSize[1] = 512;
  vk.maxComputeWorkGroupSize[2] = 64;
  vk.maxComputeWorkGroupCount[0] = 65536;
  vk.maxComputeWorkGroupCount[1] = 100000;
  vk.maxComputeWorkGroupCount[2] = 70000;
  return vk;
}

TEST(LimitsFromVulkan, MapsEachLimit) {
  // The second argument is the largest buffer size, and the third is the fallback used when the
  // second is absent.
  const auto l = limits_from_vulkan(vulkan_limits(), 4294967295ull, 2147483648ull);
  EXPECT_EQ(l.max_bind_groups, kMaxBindGroups);  // capped
  EXPECT_EQ(l.max_uniform_buffers_per_shader_stage, 15u);
  EXPECT_EQ(l.max_storage_buffers_per_shader_stage, 31u);
  EXPECT_EQ(l.max_uniform_buffer_binding_size, 65536u);
  EXPECT_EQ(l.max_storage_buffer_binding_size, 134217728u);
  EXPECT_EQ(l.min_uniform_buffer_offset_alignment, 16u);
  EXPECT_EQ(l.min_storage_buffer_offset_alignment, 32u);
  EXPECT_EQ(l.max_buffer_size, 4294967295ull);
  EXPECT_EQ(l.max_compute_workgroup_storage_size, 32768u);
  EXPECT_EQ(l.max_compute_invocations_per_workgroup, 1024u);
  EXPECT_EQ(l.max_compute_workgroup_size_x, 1024u);
  EXPECT_EQ(l.max_compute_workgroup_size_y, 512u);
  EXPECT_EQ(l.max_compute_workgroup_size_z, 64u);
  // With counts 65536, 100000 and 70000, the result is 65536.
  EXPECT_EQ(l.max_compute_workgroups_per_dimension, 65536u);  // the smallest of the three
}

TEST(LimitsFromVulkan, LargestBufferFallsBackToTheLargestAllocation) {
  // With no largest buffer size given, max_buffer_size takes the third argument, 2147483648.
  EXPECT_EQ(limits_from_vulkan(vulkan_limits(), std::nullopt, 2147483648ull).max_buffer_size,
            2147483648ull);
}

TEST(LimitAboveAdapter, LargerMaximaAndSmallerAlignmentsAreBetter) {
  // The fallback is passed as 0 because the largest buffer size is given and takes precedence.
  const Limits adapter = limits_from_vulkan(vulkan_limits(), 4294967295ull, 0);
  // Every default is within this adapter's limits, so nothing is reported.
  EXPECT_EQ(limit_above_adapter(Limits::defaults(), adapter), std::nullopt);
  auto binding = Limits::defaults();
  binding.max_storage_buffer_binding_size = 268435456;
  // 268435456 is twice the adapter's 134217728. The report names the limit in its camelCase
  // spelling with the requested value.
  EXPECT_THAT(limit_above_adapter(binding, adapter).value(),
              HasSubstr("maxStorageBufferBindingSize = 268435456"));
  auto alignment = Limits::defaults();
  // For alignments smaller is better, so asking for 16 when the adapter needs 32 is above the
  // adapter.
  alignment.min_storage_buffer_offset_alignment = 16;  // adapter needs 32
  EXPECT_THAT(limit_above_adapter(alignment, adapter).value(),
              HasSubstr("minStorageBufferOffsetAlignment"));
  auto looser = Limits::defaults();
  // A larger alignment or a smaller maximum asks for less than the adapter offers and passes.
  looser.min_uniform_buffer_offset_alignment = 512;  // worse than needed: fine
  looser.max_compute_workgroups_per_dimension = 1;
  EXPECT_EQ(limit_above_adapter(looser, adapter), std::nullopt);
}

TEST(EnforcedLimits, NeverBetterThanTheHardware) {
  Limits requested = Limits::defaults();
  requested.max_storage_buffer_binding_size = 268435456;  // a seam may report this
  requested.min_storage_buffer_offset_alignment = 4;
  const Limits hardware = limits_from_vulkan(vulkan_limits(), 4294967295ull, 0);
  // Per limit, the enforced value is the worse of requested and hardware. The binding size becomes
  // min(268435456, 134217728) = 134217728, and the alignment becomes max(4, 32) = 32.
  const auto enforced = enforced_limits(requested, hardware);
  EXPECT_EQ(enforced.max_storage_buffer_binding_size, 134217728u);
  EXPECT_EQ(enforced.min_storage_buffer_offset_alignment, 32u);
  // A requested value the hardware can meet is kept unchanged.
  EXPECT_EQ(enforced.max_buffer_size, requested.max_buffer_size);
}

}  // namespace
}  // namespace compute::detail
