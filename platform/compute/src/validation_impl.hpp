#pragma once
// The debug messenger callback that records validation messages.

#include <vulkan/vulkan.h>

namespace compute::detail {

// Records warnings and errors; never throws into the driver.
VKAPI_ATTR VkBool32 VKAPI_CALL validation_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                   void* user) noexcept;

// Makes the process end with status 70 at exit when any message was recorded.
void arm_validation_exit_check();

}  // namespace compute::detail
