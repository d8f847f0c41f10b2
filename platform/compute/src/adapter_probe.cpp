#include "adapter_probe.hpp"

#include "limits.hpp"
#include "seams.hpp"
#include "vk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace compute::detail {
namespace {

struct TypeRow {
  VkPhysicalDeviceType vk;
  DeviceType type;
  int rank_high_performance;  // lower is preferred
  int rank_low_power;
};

constexpr std::array<TypeRow, 5> kTypes{{
    {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, DeviceType::DiscreteGpu, 0, 1},
    {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, DeviceType::IntegratedGpu, 1, 0},
    {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, DeviceType::VirtualGpu, 2, 2},
    {VK_PHYSICAL_DEVICE_TYPE_CPU, DeviceType::Cpu, 3, 3},
    {VK_PHYSICAL_DEVICE_TYPE_OTHER, DeviceType::Other, 4, 4},
}};

const TypeRow& type_row(VkPhysicalDeviceType vk) {
  for (const auto& row : kTypes)
    if (row.vk == vk) return row;
  return kTypes.back();
}

int rank(VkPhysicalDeviceType vk, PowerPreference power) {
  const auto& row = type_row(vk);
  return power == PowerPreference::LowPower ? row.rank_low_power : row.rank_high_performance;
}

std::optional<std::uint32_t> compute_queue_family(VkPhysicalDevice physical) {
  std::uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  for (std::uint32_t i = 0; i < count; ++i)
    if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) return i;
  return std::nullopt;
}

bool has_extension(VkPhysicalDevice physical, const char* name) {
  std::uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data());
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const auto& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// Properties, limits and driver names; the chained structures only where the device has them.
AdapterImpl describe(VkPhysicalDevice physical, std::uint32_t api_version) {
  const bool v12 = api_version >= VK_API_VERSION_1_2;
  const bool maintenance4 =
      api_version >= VK_API_VERSION_1_3 || has_extension(physical, "VK_KHR_maintenance4");
  const bool driver_props = v12 || has_extension(physical, "VK_KHR_driver_properties");
  VkPhysicalDeviceMaintenance3Properties m3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
  VkPhysicalDeviceMaintenance4Properties m4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &m3};
  void** tail = &m3.pNext;
  if (maintenance4) *std::exchange(tail, &m4.pNext) = &m4;
  if (driver_props) *std::exchange(tail, &driver.pNext) = &driver;
  vkGetPhysicalDeviceProperties2(physical, &props);

  VkPhysicalDeviceFeatures features{};
  vkGetPhysicalDeviceFeatures(physical, &features);

  AdapterImpl a;
  a.physical = physical;
  a.info.name = props.properties.deviceName;
  a.info.vendor = props.properties.vendorID;
  a.info.device = props.properties.deviceID;
  a.info.device_type = type_row(props.properties.deviceType).type;
  if (driver_props) {
    a.info.driver = driver.driverName;
    a.info.driver_info = driver.driverInfo;
  }
  a.hardware = limits_from_vulkan(
      props.properties.limits,
      maintenance4 ? std::optional<std::uint64_t>(m4.maxBufferSize) : std::nullopt,
      m3.maxMemoryAllocationSize);
  a.limits = a.hardware;
  a.robust_buffer_access = features.robustBufferAccess == VK_TRUE;
  return a;
}

void apply_override(AdapterImpl& adapter, const testing::AdapterOverride& o) {
  if (o.limits) adapter.limits = *o.limits;
  adapter.device_error = o.device_error;
  adapter.device_limits = o.device_limits;
}

}  // namespace

std::expected<std::shared_ptr<AdapterImpl>, Error> choose_adapter(
    const std::shared_ptr<InstanceImpl>& instance, const RequestAdapterOptions& options) {
  const auto seam = seams::adapter_override();
  if (seam && seam->adapter_error) return std::unexpected(Error{*seam->adapter_error});
  std::uint32_t count = 0;
  vk_check(vkEnumeratePhysicalDevices(instance->instance, &count, nullptr),
           "vkEnumeratePhysicalDevices");
  std::vector<VkPhysicalDevice> devices(count);
  vk_check(vkEnumeratePhysicalDevices(instance->instance, &count, devices.data()),
           "vkEnumeratePhysicalDevices");
  std::optional<std::pair<int, VkPhysicalDevice>> best;
  std::uint32_t best_family = 0;
  for (VkPhysicalDevice physical : devices) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(physical, &p);
    const auto family = compute_queue_family(physical);
    if (p.apiVersion < VK_API_VERSION_1_1 || !family) continue;
    if (options.force_fallback_adapter && p.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
    const int r = rank(p.deviceType, options.power_preference);
    if (!best || r < best->first) best = {r, physical}, best_family = *family;
  }
  if (!best)
    return std::unexpected(Error{options.force_fallback_adapter
                                     ? "no CPU Vulkan adapter with compute support was found"
                                     : "no Vulkan adapter with compute support was found"});
  VkPhysicalDeviceProperties p;
  vkGetPhysicalDeviceProperties(best->second, &p);
  auto adapter = std::make_shared<AdapterImpl>(describe(best->second, p.apiVersion));
  adapter->instance = instance;
  adapter->queue_family = best_family;
  if (seam) apply_override(*adapter, *seam);
  return adapter;
}

}  // namespace compute::detail
