#pragma once
// The state behind a Device: the Vulkan device and queue, and the queue timeline (submissions in
// flight, pending queue writes, deferred frees, pending mappings).
//
// Every object made from the device holds the core. The public Device and Queue handles hold a
// DeviceOwner instead; when the last of them goes, the owner waits for the GPU and drops what the
// timeline keeps alive, so nothing the timeline holds can keep the core alive in a cycle.

#include "commands.hpp"
#include "descriptors.hpp"
#include "instance_impl.hpp"
#include "memory.hpp"
#include "staging.hpp"

#include "compute/buffer.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace compute::detail {

struct BufferImpl;

// A command pool with one command buffer and its fence, reused once its submission has ended.
struct CommandContext {
  VkCommandPoolObject pool;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFenceObject fence;
};

struct Submission {
  SubmissionIndex index = 0;
  std::unique_ptr<CommandContext> context;
  std::vector<std::shared_ptr<const void>> keep_alive;
  std::vector<StagingChunk> staging;
};

// Queue writes and zero fills waiting for the next submission, in call order.
struct PendingWrites {
  std::vector<Command> commands;
  std::vector<std::shared_ptr<BufferImpl>> buffers;
  bool empty() const { return commands.empty(); }
};

struct PendingMap {
  std::shared_ptr<BufferImpl> buffer;
  MapCallback callback;
  SubmissionIndex after = 0;     // ready once this submission has ended
  std::optional<Error> failure;  // injected or aborted: reported instead of mapping
  bool aborted = false;          // by unmap or destroy: the buffer's state moved on already
};

// Owns the VkDevice; waits for it to be idle before destroying it.
struct UniqueDevice {
  VkDevice handle = VK_NULL_HANDLE;
  UniqueDevice() = default;
  UniqueDevice(const UniqueDevice&) = delete;
  UniqueDevice& operator=(const UniqueDevice&) = delete;
  ~UniqueDevice();
};

// Members are declared so that everything made from the VkDevice is destroyed before it, and the
// instance last.
struct DeviceCore {
  // Fixed at creation.
  std::shared_ptr<InstanceImpl> instance;
  std::shared_ptr<const Environment> environment;  // the instance's
  UniqueDevice owned_device;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  std::string label;
  Limits limits;    // as requested: what the device reports
  Limits enforced;  // requested limits no better than the hardware's
  VkPhysicalDeviceMemoryProperties memory{};

  std::atomic<std::size_t> live_buffers{0};
  DescriptorAllocator descriptors;

  std::mutex mutex;  // guards everything below and the mutable state of every BufferImpl
  bool owner_alive = true;
  SubmissionIndex submitted = 0;
  SubmissionIndex completed = 0;
  std::deque<Submission> in_flight;
  std::vector<std::unique_ptr<CommandContext>> free_contexts;
  PendingWrites pending;
  StagingBelt belt;
  std::vector<std::pair<SubmissionIndex, std::unique_ptr<Allocation>>> garbage;
  std::vector<PendingMap> maps;

  DeviceCore() = default;
  DeviceCore(const DeviceCore&) = delete;
  DeviceCore& operator=(const DeviceCore&) = delete;

  // Gives the Vulkan object the label when the debug-utils extension is on.
  void name_object(VkObjectType type, std::uint64_t handle, const std::string& name) const;
};

struct DeviceOwner {
  std::shared_ptr<DeviceCore> core;

  explicit DeviceOwner(std::shared_ptr<DeviceCore> c) : core(std::move(c)) {}
  DeviceOwner(const DeviceOwner&) = delete;
  DeviceOwner& operator=(const DeviceOwner&) = delete;
  ~DeviceOwner();
};

}  // namespace compute::detail
