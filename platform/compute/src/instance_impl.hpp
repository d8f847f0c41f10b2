#pragma once
// Shared state behind Instance and Adapter.

#include "compute/instance.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace compute::detail {

struct InstanceImpl {
  std::shared_ptr<const Environment> environment;
  VkInstance instance = VK_NULL_HANDLE;
  std::optional<Error> create_error;  // set when no Vulkan instance could be made
  bool debug_utils = false;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;

  InstanceImpl() = default;
  InstanceImpl(const InstanceImpl&) = delete;
  InstanceImpl& operator=(const InstanceImpl&) = delete;
  ~InstanceImpl();
};

struct AdapterImpl {
  std::shared_ptr<InstanceImpl> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  AdapterInfo info;
  Limits limits;    // as reported (the environment may replace them)
  Limits hardware;  // what the driver really gives
  bool robust_buffer_access = false;
  std::optional<std::string> device_error;  // from the environment
  std::optional<Limits> device_limits;      // from the environment
};

}  // namespace compute::detail
