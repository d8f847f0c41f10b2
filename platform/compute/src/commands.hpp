#pragma once
// Recorded commands, kept on the host until submit turns them into a Vulkan command buffer.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <span>
#include <variant>

namespace compute::detail {

struct CopyCmd {
  VkBuffer source;
  VkDeviceSize source_offset;
  VkBuffer destination;
  VkDeviceSize destination_offset;
  VkDeviceSize size;
};
struct ZeroCmd {  // fills a whole new buffer with zeros
  VkBuffer destination;
  VkDeviceSize size;
};
struct PipelineCmd {
  VkPipeline pipeline;
};
struct BindCmd {
  VkPipelineLayout layout;
  std::uint32_t index;
  VkDescriptorSet set;
};
struct DispatchCmd {
  std::uint32_t x, y, z;
};
struct DispatchIndirectCmd {
  VkBuffer buffer;
  VkDeviceSize offset;
};

using Command =
    std::variant<CopyCmd, ZeroCmd, PipelineCmd, BindCmd, DispatchCmd, DispatchIndirectCmd>;

// Barriers that give WebGPU's ordering inside one queue.
void record_full_barrier(VkCommandBuffer cmd);
void record_host_read_barrier(VkCommandBuffer cmd);

// Records the commands, each dispatch, copy and fill followed by a barrier.
void record_commands(VkCommandBuffer cmd, std::span<const Command> commands);

}  // namespace compute::detail
