#pragma once
// Private Vulkan helpers: result checks and move-only owners of device-level handles.

#include <vulkan/vulkan.h>

#include <string>
#include <string_view>
#include <utility>

namespace compute::detail {

// "VK_ERROR_DEVICE_LOST" and the like; the number for results without a name here.
std::string vk_result_text(VkResult result);

// Throws base::Fault "{what} failed ({result})" unless the result is VK_SUCCESS.
void vk_check(VkResult result, std::string_view what);

// Owns one handle made from a VkDevice and destroys it with `Destroy`. One type per handle kind.
template <class Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
class DeviceObject {
 public:
  DeviceObject() = default;
  DeviceObject(VkDevice device, Handle handle) : device_(device), handle_(handle) {}
  DeviceObject(DeviceObject&& other) noexcept
      : device_(other.device_), handle_(std::exchange(other.handle_, Handle{})) {}
  DeviceObject& operator=(DeviceObject&& other) noexcept {
    if (this != &other) {
      reset();
      device_ = other.device_;
      handle_ = std::exchange(other.handle_, Handle{});
    }
    return *this;
  }
  DeviceObject(const DeviceObject&) = delete;
  DeviceObject& operator=(const DeviceObject&) = delete;
  ~DeviceObject() { reset(); }

  Handle get() const { return handle_; }
  void reset() {
    if (handle_ != Handle{}) Destroy(device_, std::exchange(handle_, Handle{}), nullptr);
  }

 private:
  VkDevice device_ = VK_NULL_HANDLE;
  Handle handle_{};
};

using VkBufferObject = DeviceObject<VkBuffer, vkDestroyBuffer>;
using VkMemoryObject = DeviceObject<VkDeviceMemory, vkFreeMemory>;
using VkSetLayoutObject = DeviceObject<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using VkPipelineLayoutObject = DeviceObject<VkPipelineLayout, vkDestroyPipelineLayout>;
using VkPipelineObject = DeviceObject<VkPipeline, vkDestroyPipeline>;
using VkShaderObject = DeviceObject<VkShaderModule, vkDestroyShaderModule>;
using VkCommandPoolObject = DeviceObject<VkCommandPool, vkDestroyCommandPool>;
using VkFenceObject = DeviceObject<VkFence, vkDestroyFence>;
using VkDescriptorPoolObject = DeviceObject<VkDescriptorPool, vkDestroyDescriptorPool>;

}  // namespace compute::detail
