/*
 * Gives names for VkResult codes from a fixed table and falls back to the integer value for codes
 * not in it. vk_check turns every result other than VK_SUCCESS into a fault naming the failed
 * operation.
 */
#include "vk.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

#include <array>
#include <utility>

namespace compute::detail {
namespace {

// The table is searched linearly and its order does not matter. A code missing here prints as
// "VkResult " followed by its integer value.
constexpr std::array<std::pair<VkResult, const char*>, 18> kResultNames{{
    {VK_SUCCESS, "VK_SUCCESS"},
    {VK_NOT_READY, "VK_NOT_READY"},
    {VK_TIMEOUT, "VK_TIMEOUT"},
    {VK_INCOMPLETE, "VK_INCOMPLETE"},
    {VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY"},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
    {VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED"},
    {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
    {VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED"},
    {VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT"},
    {VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT"},
    {VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT"},
    {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
    {VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS"},
    {VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
    {VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL"},
    {VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY"},
    {VK_ERROR_UNKNOWN, "VK_ERROR_UNKNOWN"},
}};

}  // namespace

std::string vk_result_text(VkResult result) {
  for (const auto& [value, name] : kResultNames)
    if (value == result) return name;
  return fmt::format("VkResult {}", static_cast<int>(result));
}

void vk_check(VkResult result, std::string_view what) {
  // Only VK_SUCCESS passes. Other success codes such as VK_NOT_READY, VK_TIMEOUT and VK_INCOMPLETE
  // fault too, so callers that expect them, as retire_locked does with fence status, must test the
  // result themselves.
  if (result != VK_SUCCESS)
    base::fault(fmt::format("{} failed ({})", what, vk_result_text(result)));
}

}  // namespace compute::detail
