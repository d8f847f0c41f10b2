/*
 * Converts Vulkan physical-device limits into WebGPU-style Limits, and compares or merges two
 * Limits through a table of rows. Each row reaches one field through a member pointer, either
 * 32-bit or 64-bit, and says whether larger is better; the two minimum alignments are the rows
 * where smaller is better. limit_above_adapter walks the rows in table order and reports the first
 * one where the request beats the adapter. enforced_limits takes the worse of the two values on
 * each row.
 */
#include "limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace compute::detail {
namespace {

// One row per limit: its WebGPU name, where it lives, and whether larger is better.
struct LimitRow {
  const char* name;
  std::uint32_t Limits::*u32 = nullptr;
  std::uint64_t Limits::*u64 = nullptr;
  bool larger_is_better = true;

  // Reads the 32-bit field when the row has one, and otherwise the 64-bit one. Only maxBufferSize
  // uses the 64-bit field.
  std::uint64_t get(const Limits& l) const { return u32 ? l.*u32 : l.*u64; }
  // Truncates on 32-bit rows. enforced_limits passes only the min or max of two values read from
  // the same row, so they fit.
  void set(Limits& l, std::uint64_t v) const {
    if (u32)
      l.*u32 = static_cast<std::uint32_t>(v);
    else
      l.*u64 = v;
  }
};

// Row order decides which limit limit_above_adapter names first. Any Limits field without a row
// keeps the requested value in enforced_limits.
constexpr std::array<LimitRow, 15> kLimitRows{{
    {"maxBindGroups", &Limits::max_bind_groups},
    {"maxBindingsPerBindGroup", &Limits::max_bindings_per_bind_group},
    {"maxUniformBuffersPerShaderStage", &Limits::max_uniform_buffers_per_shader_stage},
    {"maxStorageBuffersPerShaderStage", &Limits::max_storage_buffers_per_shader_stage},
    {"maxUniformBufferBindingSize", &Limits::max_uniform_buffer_binding_size},
    {"maxStorageBufferBindingSize", &Limits::max_storage_buffer_binding_size},
    {"minUniformBufferOffsetAlignment", &Limits::min_uniform_buffer_offset_alignment, nullptr,
     false},
    {"minStorageBufferOffsetAlignment", &Limits::min_storage_buffer_offset_alignment, nullptr,
     false},
    {"maxBufferSize", nullptr, &Limits::max_buffer_size},
    {"maxComputeWorkgroupStorageSize", &Limits::max_compute_workgroup_storage_size},
    {"maxComputeInvocationsPerWorkgroup", &Limits::max_compute_invocations_per_workgroup},
    {"maxComputeWorkgroupSizeX", &Limits::max_compute_workgroup_size_x},
    {"maxComputeWorkgroupSizeY", &Limits::max_compute_workgroup_size_y},
    {"maxComputeWorkgroupSizeZ", &Limits::max_compute_workgroup_size_z},
    {"maxComputeWorkgroupsPerDimension", &Limits::max_compute_workgroups_per_dimension},
}};

// Clamps instead of wrapping. For example, 2^32 + 256 becomes 4294967295, not 256.
std::uint32_t narrow(VkDeviceSize value) {
  return static_cast<std::uint32_t>(std::min<VkDeviceSize>(value, UINT32_MAX));
}

}  // namespace

Limits limits_from_vulkan(const VkPhysicalDeviceLimits& vk, std::optional<std::uint64_t> max_buffer,
                          std::uint64_t max_allocation) {
  Limits l;
  // Capped at kMaxBindGroups. A driver that reports 32 sets still yields 8.
  l.max_bind_groups = std::min(vk.maxBoundDescriptorSets, kMaxBindGroups);
  // Vulkan has no matching property, so this takes the default value.
  l.max_bindings_per_bind_group = Limits::defaults().max_bindings_per_bind_group;
  l.max_uniform_buffers_per_shader_stage = vk.maxPerStageDescriptorUniformBuffers;
  l.max_storage_buffers_per_shader_stage = vk.maxPerStageDescriptorStorageBuffers;
  l.max_uniform_buffer_binding_size = vk.maxUniformBufferRange;
  l.max_storage_buffer_binding_size = vk.maxStorageBufferRange;
  l.min_uniform_buffer_offset_alignment = narrow(vk.minUniformBufferOffsetAlignment);
  l.min_storage_buffer_offset_alignment = narrow(vk.minStorageBufferOffsetAlignment);
  l.max_buffer_size = max_buffer.value_or(max_allocation);
  l.max_compute_workgroup_storage_size = vk.maxComputeSharedMemorySize;
  l.max_compute_invocations_per_workgroup = vk.maxComputeWorkGroupInvocations;
  l.max_compute_workgroup_size_x = vk.maxComputeWorkGroupSize[0];
  l.max_compute_workgroup_size_y = vk.maxComputeWorkGroupSize[1];
  l.max_compute_workgroup_size_z = vk.maxComputeWorkGroupSize[2];
  // One WebGPU limit covers all three dimensions, so it takes the smallest. For example, counts of
  // 65535, 65535 and 1024 give 1024.
  l.max_compute_workgroups_per_dimension =
      std::min({vk.maxComputeWorkGroupCount[0], vk.maxComputeWorkGroupCount[1],
                vk.maxComputeWorkGroupCount[2]});
  return l;
}

std::optional<std::string> limit_above_adapter(const Limits& requested, const Limits& adapter) {
  for (const auto& row : kLimitRows) {
    const auto want = row.get(requested), have = row.get(adapter);
    // For an alignment row, asking for 64 when the adapter needs 256 counts as better, since 64 <
    // 256, and is reported.
    if (row.larger_is_better ? want > have : want < have)
      return fmt::format("the requested limit {} = {} is better than the adapter's {}", row.name,
                         want, have);
  }
  return std::nullopt;
}

Limits enforced_limits(const Limits& requested, const Limits& hardware) {
  Limits out = requested;
  for (const auto& row : kLimitRows) {
    const auto a = row.get(requested), b = row.get(hardware);
    // For example, asking for a 1 GiB maxBufferSize on 256 MiB hardware gives 256 MiB, and asking
    // for alignment 64 where the hardware needs 256 gives 256.
    row.set(out, row.larger_is_better ? std::min(a, b) : std::max(a, b));
  }
  return out;
}

}  // namespace compute::detail
