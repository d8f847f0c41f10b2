#pragma once
// The state behind command encoders, compute passes and command buffers.

#include "binding_impl.hpp"
#include "commands.hpp"
#include "limits.hpp"
#include "pipeline_impl.hpp"

#include <array>
#include <unordered_set>

namespace compute::detail {

// Objects a recording uses: kept alive until its submission ends, buffers checked at submit.
struct UsedObjects {
  std::vector<std::shared_ptr<const void>> keep_alive;
  std::vector<std::shared_ptr<BufferImpl>> buffers;
  std::vector<std::shared_ptr<BindGroupImpl>> groups;
  std::unordered_set<const void*> seen;

  // False when the object was already recorded.
  bool add(const std::shared_ptr<const void>& object);
  void add_buffer(const std::shared_ptr<BufferImpl>& buffer);
  void add_group(const std::shared_ptr<BindGroupImpl>& group);
};

// What a pass has set, and what the Vulkan command buffer will have bound.
struct PassState {
  std::shared_ptr<ComputePipelineImpl> pipeline;
  std::array<std::shared_ptr<BindGroupImpl>, kMaxBindGroups> groups{};
  bool validated = false;
};
struct BoundState {
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::array<VkDescriptorSet, kMaxBindGroups> sets{};
};

struct EncoderImpl {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  std::vector<Command> commands;
  UsedObjects used;
  bool pass_open = false;
  bool finished = false;
  std::string pass_label;
  PassState pass;
  BoundState bound;
};

struct CommandBufferImpl {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  std::vector<Command> commands;
  UsedObjects used;
  bool submitted = false;
};

}  // namespace compute::detail
