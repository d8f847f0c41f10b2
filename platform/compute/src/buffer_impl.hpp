#pragma once
// The state behind a Buffer. Fields after `usage` are guarded by the device mutex.

#include "device_core.hpp"

#include "compute/buffer.hpp"

namespace compute::detail {

struct BufferImpl {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  std::uint64_t size = 0;
  BufferUsages usage;
  VkBuffer vk = VK_NULL_HANDLE;  // valid until destroy

  std::unique_ptr<Allocation> allocation;
  bool destroyed = false;
  SubmissionIndex last_use = 0;
  MapState map_state = MapState::Unmapped;
  std::uint64_t map_offset = 0;
  std::uint64_t map_size = 0;
};

// Usable by work submitted now: fault when destroyed or mapped. Device mutex held.
void check_usable_locked(const BufferImpl& buffer, std::string_view use);

// Releases the allocation now, or when the last submission that used it has ended.
// Device mutex held.
void release_allocation_locked(BufferImpl& buffer);

}  // namespace compute::detail
