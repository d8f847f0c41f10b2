/*
 * Turns recorded commands into Vulkan command-buffer calls and supplies the barriers around them.
 * Each command variant reaches its Recorder overload through std::visit. Copies, fills and
 * dispatches are each followed by a barrier that makes their writes visible to later compute,
 * transfer and indirect reads, while pipeline and descriptor binds add none. Two more helpers
 * record a barrier across all commands and one that makes dispatch and copy writes readable by the
 * host.
 */
#include "commands.hpp"

namespace compute::detail {
namespace {

// Records one global memory barrier with no dependency flags and no buffer or image barriers.
void memory_barrier(VkCommandBuffer cmd, VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                    VkPipelineStageFlags dst_stages, VkAccessFlags dst_access) {
  VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = src_access;
  barrier.dstAccessMask = dst_access;
  vkCmdPipelineBarrier(cmd, src_stages, dst_stages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

constexpr VkPipelineStageFlags kWorkStages =
    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
constexpr VkAccessFlags kWorkWrites = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
// Later reads and writes alike are included, so a later write also waits for an earlier one.
constexpr VkAccessFlags kWorkAccess = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                                      VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                                      VK_ACCESS_TRANSFER_WRITE_BIT;
// Indirect dispatches read their workgroup counts from what earlier work wrote.
constexpr VkPipelineStageFlags kWorkReadStages = kWorkStages | VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
constexpr VkAccessFlags kWorkReadAccess = kWorkAccess | VK_ACCESS_INDIRECT_COMMAND_READ_BIT;

// Each dispatch or copy sees the writes of everything recorded before it.
void work_barrier(VkCommandBuffer cmd) {
  memory_barrier(cmd, kWorkStages, kWorkWrites, kWorkReadStages, kWorkReadAccess);
}

struct Recorder {
  VkCommandBuffer cmd;

  void operator()(const CopyCmd& c) const {
    // VkBufferCopy takes the source offset, the destination offset and the size, in that order.
    const VkBufferCopy region{c.source_offset, c.destination_offset, c.size};
    vkCmdCopyBuffer(cmd, c.source, c.destination, 1, &region);
    work_barrier(cmd);
  }
  void operator()(const ZeroCmd& c) const {
    // Fills c.size bytes from offset 0 with zero words.
    vkCmdFillBuffer(cmd, c.destination, 0, c.size, 0);
    work_barrier(cmd);
  }
  void operator()(const PipelineCmd& c) const {
    // Binding changes state but touches no memory, so no barrier follows; the same holds for
    // descriptor sets below.
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c.pipeline);
  }
  void operator()(const BindCmd& c) const {
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, c.layout, c.index, 1, &c.set, 0,
                            nullptr);
  }
  void operator()(const DispatchCmd& c) const {
    vkCmdDispatch(cmd, c.x, c.y, c.z);
    work_barrier(cmd);
  }
  void operator()(const DispatchIndirectCmd& c) const {
    vkCmdDispatchIndirect(cmd, c.buffer, c.offset);
    work_barrier(cmd);
  }
};

}  // namespace

// Orders every earlier memory write before every later read or write, whatever the stage.
void record_full_barrier(VkCommandBuffer cmd) {
  memory_barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                 VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
}

// Makes shader and transfer writes available to host reads.
void record_host_read_barrier(VkCommandBuffer cmd) {
  memory_barrier(cmd, kWorkStages, kWorkWrites, VK_PIPELINE_STAGE_HOST_BIT,
                 VK_ACCESS_HOST_READ_BIT);
}

// Commands are recorded in the given order, and each barrier comes right after its command, so
// reordering the span changes what each command sees.
void record_commands(VkCommandBuffer cmd, std::span<const Command> commands) {
  const Recorder recorder{cmd};
  for (const auto& command : commands) std::visit(recorder, command);
}

}  // namespace compute::detail
