#pragma once
// Descriptor sets for bind groups, from pools that grow as needed. Thread-safe.

#include "vk.hpp"

#include <mutex>
#include <vector>

namespace compute::detail {

class DescriptorAllocator {
 public:
  struct Slot {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
  };

  Slot allocate(VkDevice device, VkDescriptorSetLayout layout);
  void free(VkDevice device, Slot slot) noexcept;

 private:
  std::mutex mutex_;
  std::vector<VkDescriptorPoolObject> pools_;  // guarded by mutex_
};

}  // namespace compute::detail
