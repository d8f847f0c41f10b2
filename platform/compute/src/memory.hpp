#pragma once
// Buffers with memory of their own. Host-visible memory is always host-coherent and stays
// mapped for the life of the allocation.

#include "vk.hpp"

#include <atomic>
#include <cstddef>
#include <memory>

namespace compute::detail {

struct DeviceCore;

// One VkBuffer bound to its own memory. Counted in the device's live-buffer count.
struct Allocation {
  VkMemoryObject memory;
  VkBufferObject buffer;        // declared after memory: destroyed first
  std::byte* mapped = nullptr;  // host address when host-visible
  VkDeviceSize size = 0;
  std::atomic<std::size_t>* counter = nullptr;

  Allocation() = default;
  Allocation(const Allocation&) = delete;
  Allocation& operator=(const Allocation&) = delete;
  ~Allocation() {
    if (counter) --*counter;
  }
};

enum class MemoryUse {
  Device,    // GPU work; host-visible only if that is all the device has
  Readback,  // mapped for reading: host-visible, cached when possible
  Upload,    // staging for queue writes: host-visible
};

// Faults when the driver refuses. `size` is rounded up to a multiple of 4 (at least 4).
std::unique_ptr<Allocation> allocate_buffer(DeviceCore& core, VkDeviceSize size,
                                            VkBufferUsageFlags usage, MemoryUse use);

}  // namespace compute::detail
