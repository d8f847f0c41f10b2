/*
 * Creates one VkBuffer with a memory allocation of its own, choosing the memory type from the
 * MemoryUse. The chosen type is the first allowed one with both the required and the preferred
 * flags, or else the first allowed one with the required flags. Host-visible, host-coherent memory
 * is mapped once at creation. Non-upload allocations add to the device's live-buffer count, which
 * the Allocation destructor decrements.
 */
#include "memory.hpp"

#include "device_core.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

#include <optional>

namespace compute::detail {
namespace {

constexpr VkMemoryPropertyFlags kHostCoherent =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

struct MemoryWish {
  VkMemoryPropertyFlags required;
  VkMemoryPropertyFlags preferred;
};

MemoryWish wish_for(MemoryUse use) {
  switch (use) {
    // Device memory requires no flags and only prefers device-local. Readback and Upload must be
    // host-visible and coherent.
    case MemoryUse::Device: return {0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT};
    case MemoryUse::Readback: return {kHostCoherent, VK_MEMORY_PROPERTY_HOST_CACHED_BIT};
    case MemoryUse::Upload: return {kHostCoherent, 0};
  }
  // Reached only for a value outside the enum, and it accepts any memory type.
  return {0, 0};
}

std::optional<std::uint32_t> find_type(const VkPhysicalDeviceMemoryProperties& props,
                                       std::uint32_t allowed, MemoryWish wish) {
  std::optional<std::uint32_t> fallback;
  for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    const auto flags = props.memoryTypes[i].propertyFlags;
    // Bit i of allowed comes from the buffer's memoryTypeBits. Types the buffer cannot use, or
    // that lack a required flag, are skipped.
    if (!(allowed & (1u << i)) || (flags & wish.required) != wish.required) continue;
    // With no preferred flags, as for Upload, the first type that meets the requirements is
    // returned.
    if ((flags & wish.preferred) == wish.preferred) return i;
    if (!fallback) fallback = i;
  }
  return fallback;
}

}  // namespace

std::unique_ptr<Allocation> allocate_buffer(DeviceCore& core, VkDeviceSize size,
                                            VkBufferUsageFlags usage, MemoryUse use) {
  auto a = std::make_unique<Allocation>();
  // Rounds up to a multiple of 4 with a minimum of 4. For example, 0 becomes 4, 5 becomes 8, and 8
  // stays 8.
  a->size = size < 4 ? 4 : (size + 3) / 4 * 4;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = a->size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer = VK_NULL_HANDLE;
  vk_check(vkCreateBuffer(core.device, &info, nullptr, &buffer), "vkCreateBuffer");
  a->buffer = VkBufferObject(core.device, buffer);

  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(core.device, buffer, &req);
  const auto type = find_type(core.memory, req.memoryTypeBits, wish_for(use));
  if (!type) base::fault(fmt::format("no memory type fits a buffer of {} bytes", a->size));
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  // Allocates the driver's required size, which may exceed the buffer's rounded size.
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  vk_check(vkAllocateMemory(core.device, &alloc, nullptr, &memory),
           fmt::format("allocating {} bytes of buffer memory", req.size));
  a->memory = VkMemoryObject(core.device, memory);
  vk_check(vkBindBufferMemory(core.device, buffer, memory, 0), "vkBindBufferMemory");
  // Depends on the type actually chosen. Device memory that falls back to a host-coherent type is
  // mapped as well.
  if ((core.memory.memoryTypes[*type].propertyFlags & kHostCoherent) == kHostCoherent) {
    void* host = nullptr;
    vk_check(vkMapMemory(core.device, memory, 0, VK_WHOLE_SIZE, 0, &host), "vkMapMemory");
    a->mapped = static_cast<std::byte*>(host);
  }
  // Upload staging is left out of the live-buffer count, and counter stays null so its destructor
  // decrements nothing.
  if (use != MemoryUse::Upload) {
    a->counter = &core.live_buffers;
    ++core.live_buffers;
  }
  return a;
}

}  // namespace compute::detail
