// Adapter queries and device opening.

#include "compute/instance.hpp"

#include "access.hpp"
#include "device_core.hpp"
#include "limits.hpp"
#include "vk.hpp"

#include <fmt/format.h>

namespace compute {
namespace {

bool has_memory_model(VkPhysicalDevice physical) {
  VkPhysicalDeviceProperties p;
  vkGetPhysicalDeviceProperties(physical, &p);
  if (p.apiVersion < VK_API_VERSION_1_2) return false;
  VkPhysicalDeviceVulkanMemoryModelFeatures model{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES};
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &model};
  vkGetPhysicalDeviceFeatures2(physical, &features);
  return model.vulkanMemoryModel == VK_TRUE && model.vulkanMemoryModelDeviceScope == VK_TRUE;
}

// One compute queue; robust buffer access on; the Vulkan memory model when the device has it,
// so shaders may use GL_KHR_memory_scope_semantics.
VkResult create_vk_device(const detail::AdapterImpl& adapter, VkDevice& device) {
  // pQueuePriorities points at this local, as pNext and pEnabledFeatures point at model and
  // features below, so all must outlive the vkCreateDevice call at the end.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = adapter.queue_family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkanMemoryModelFeatures model{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES};
  model.vulkanMemoryModel = VK_TRUE;
  model.vulkanMemoryModelDeviceScope = VK_TRUE;
  VkPhysicalDeviceFeatures features{};
  features.robustBufferAccess = VK_TRUE;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // The memory-model features are chained only when supported, because asking vkCreateDevice for a
  // feature the device lacks makes it fail.
  if (has_memory_model(adapter.physical)) info.pNext = &model;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.pEnabledFeatures = &features;
  return vkCreateDevice(adapter.physical, &info, nullptr, &device);
}

}  // namespace

const AdapterInfo& Adapter::info() const { return detail::checked(impl_, "Adapter").info; }
const Limits& Adapter::limits() const { return detail::checked(impl_, "Adapter").limits; }

std::expected<Device, Error> Adapter::request_device(const DeviceDescriptor& descriptor) const {
  // Faults on an empty handle before impl_ is dereferenced below.
  detail::checked(impl_, "Adapter");
  // Checks run in order: limits above the adapter's, then the environment's injected device error,
  // then missing robust buffer access, and only then the driver. So an over-limit request reports
  // the limit even when a device error is armed.
  if (auto above = detail::limit_above_adapter(descriptor.required_limits, impl_->limits))
    return std::unexpected(Error{*above});
  if (impl_->device_error) return std::unexpected(Error{*impl_->device_error});
  if (!impl_->robust_buffer_access)
    return std::unexpected(Error{"the adapter does not offer robust buffer access"});
  VkDevice device = VK_NULL_HANDLE;
  if (const VkResult r = create_vk_device(*impl_, device); r != VK_SUCCESS)
    return std::unexpected(Error{
        fmt::format("the Vulkan device could not be created ({})", detail::vk_result_text(r))});
  auto core = std::make_shared<detail::DeviceCore>();
  core->instance = impl_->instance;
  core->environment = impl_->instance->environment;
  // owned_device takes ownership of the new VkDevice; device holds the same raw handle for use.
  core->owned_device.handle = device;
  core->device = device;
  core->physical = impl_->physical;
  core->queue_family = impl_->queue_family;
  vkGetDeviceQueue(device, impl_->queue_family, 0, &core->queue);
  vkGetPhysicalDeviceMemoryProperties(impl_->physical, &core->memory);
  core->label = descriptor.label;
  // An environment override of device limits wins; otherwise the device reports exactly the
  // required limits, not the adapter's larger ones. Enforced limits are derived from these and the
  // hardware's.
  core->limits = impl_->device_limits.value_or(descriptor.required_limits);
  core->enforced = detail::enforced_limits(core->limits, impl_->hardware);
  core->name_object(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<std::uint64_t>(device), core->label);
  // The core is wrapped in a DeviceOwner, which the Device handle and its queues share.
  return detail::Access::wrap_owner<Device>(std::make_shared<detail::DeviceOwner>(std::move(core)));
}

}  // namespace compute
