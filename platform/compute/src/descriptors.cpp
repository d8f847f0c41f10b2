/*
 * Hands out descriptor sets from a growing list of pools, each with room for 256 sets, 512 uniform
 * and 2048 storage descriptors. allocate tries the existing pools newest first and creates a new
 * pool only when none has room. The Slot it returns records both the set and its pool, so free can
 * return the set to that pool. Both calls hold the allocator's own mutex.
 */
#include "descriptors.hpp"

#include <array>

namespace compute::detail {
namespace {

VkDescriptorPoolObject make_pool(VkDevice device) {
  const std::array<VkDescriptorPoolSize, 2> sizes{{
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 512},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2048},
  }};
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // This flag is what allows individual sets to be returned with vkFreeDescriptorSets.
  info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  info.maxSets = 256;
  info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  info.pPoolSizes = sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  vk_check(vkCreateDescriptorPool(device, &info, nullptr, &pool), "vkCreateDescriptorPool");
  return VkDescriptorPoolObject(device, pool);
}

VkResult try_allocate(VkDevice device, VkDescriptorPool pool, VkDescriptorSetLayout layout,
                      VkDescriptorSet& set) {
  VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  return vkAllocateDescriptorSets(device, &info, &set);
}

}  // namespace

DescriptorAllocator::Slot DescriptorAllocator::allocate(VkDevice device,
                                                        VkDescriptorSetLayout layout) {
  std::lock_guard lock(mutex_);
  Slot slot;
  // Earlier pools may have room again after frees; try them newest first.
  for (auto it = pools_.rbegin(); it != pools_.rend(); ++it) {
    const VkResult r = try_allocate(device, it->get(), layout, slot.set);
    if (r == VK_SUCCESS) return {it->get(), slot.set};
    // Only out-of-pool and fragmentation results move on to the next pool; any other failure goes
    // to vk_check.
    if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL)
      vk_check(r, "vkAllocateDescriptorSets");
  }
  pools_.push_back(make_pool(device));
  // Failing even in a fresh pool goes to vk_check; this happens, for example, for a layout that
  // needs more descriptors than a pool holds.
  vk_check(try_allocate(device, pools_.back().get(), layout, slot.set), "vkAllocateDescriptorSets");
  slot.pool = pools_.back().get();
  return slot;
}

void DescriptorAllocator::free(VkDevice device, Slot slot) noexcept {
  // A default Slot with no set is ignored, and the mutex is not taken for it.
  if (slot.set == VK_NULL_HANDLE) return;
  std::lock_guard lock(mutex_);
  vkFreeDescriptorSets(device, slot.pool, 1, &slot.set);
}

}  // namespace compute::detail
