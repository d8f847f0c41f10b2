/*
 * Picks one Vulkan physical device and turns it into an adapter. choose_adapter first checks the
 * environment's override for a forced error. It then enumerates the devices and builds one
 * candidate per device from its type, name and usability, remembering the first compute-capable
 * queue family of each. pick_adapter chooses an index, and describe queries that device's
 * properties, chained limit structures and features. The resulting AdapterImpl's limits start
 * equal to its hardware limits, and an override, when present, is applied last.
 */
#include "adapter_probe.hpp"

#include "adapter_choice.hpp"
#include "limits.hpp"
#include "vk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace compute::detail {
namespace {

// Scanned linearly by device_type; any Vulkan type not listed here, such as
// VK_PHYSICAL_DEVICE_TYPE_OTHER, maps to DeviceType::Other.
constexpr std::array<std::pair<VkPhysicalDeviceType, DeviceType>, 4> kTypes{{
    {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, DeviceType::DiscreteGpu},
    {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, DeviceType::IntegratedGpu},
    {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, DeviceType::VirtualGpu},
    {VK_PHYSICAL_DEVICE_TYPE_CPU, DeviceType::Cpu},
}};

DeviceType device_type(VkPhysicalDeviceType vk) {
  for (const auto& [v, type] : kTypes)
    if (v == vk) return type;
  return DeviceType::Other;
}

// Uses the usual two-call pattern: the count first, then the array. The lowest-index family with
// the compute bit wins, and nullopt comes back when none has it, including when the count is zero.
std::optional<std::uint32_t> compute_queue_family(VkPhysicalDevice physical) {
  std::uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  for (std::uint32_t i = 0; i < count; ++i)
    if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) return i;
  return std::nullopt;
}

// Matches the whole name exactly and case-sensitively with strcmp against every extension the
// implementation reports for this device.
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
  // api_version is the device's own version, so a device at 1.3 needs no extension check for
  // maintenance4.
  const bool v12 = api_version >= VK_API_VERSION_1_2;
  const bool maintenance4 =
      api_version >= VK_API_VERSION_1_3 || has_extension(physical, "VK_KHR_maintenance4");
  const bool driver_props = v12 || has_extension(physical, "VK_KHR_driver_properties");
  VkPhysicalDeviceMaintenance3Properties m3{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
  VkPhysicalDeviceMaintenance4Properties m4{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &m3};
  // tail always points at the pNext of the last structure in the chain. Each exchange stores the
  // new structure's address there and moves tail onto that structure's pNext. With both features
  // present the chain is props, m3, m4, driver; with only driver properties it is props, m3,
  // driver.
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
  a.info.device_type = device_type(props.properties.deviceType);
  // The driver strings are filled only when the driver structure was chained; otherwise they keep
  // their default value.
  if (driver_props) {
    a.info.driver = driver.driverName;
    a.info.driver_info = driver.driverInfo;
  }
  // maxBufferSize is passed only when maintenance4 was chained, because m4 is not filled
  // otherwise; m3's allocation size is always passed.
  a.hardware = limits_from_vulkan(
      props.properties.limits,
      maintenance4 ? std::optional<std::uint64_t>(m4.maxBufferSize) : std::nullopt,
      m3.maxMemoryAllocationSize);
  // hardware keeps the device's real limits, while limits may later be replaced by an override.
  a.limits = a.hardware;
  a.robust_buffer_access = features.robustBufferAccess == VK_TRUE;
  return a;
}

// The limits are replaced only when the override carries them, but device_error and device_limits
// are copied whether or not they are set.
void apply_override(AdapterImpl& adapter, const AdapterOverride& o) {
  if (o.limits) adapter.limits = *o.limits;
  adapter.device_error = o.device_error;
  adapter.device_limits = o.device_limits;
}

// Empty for a device the layer can use.
std::string unusable_reason(std::uint32_t api_version, bool has_compute_queue) {
  // The version is checked first, so a 1.0 device that also lacks a compute queue reports only the
  // version, for example "Vulkan 1.0 only, 1.1 needed".
  if (api_version < VK_API_VERSION_1_1)
    return fmt::format("Vulkan {}.{} only, 1.1 needed", VK_API_VERSION_MAJOR(api_version),
                       VK_API_VERSION_MINOR(api_version));
  if (!has_compute_queue) return "no compute queue";
  return {};
}

}  // namespace

std::expected<std::shared_ptr<AdapterImpl>, Error> choose_adapter(
    const std::shared_ptr<InstanceImpl>& instance, const RequestAdapterOptions& options) {
  // A forced adapter error returns before any device is enumerated.
  const auto overridden = instance->environment->adapter_override();
  if (overridden && overridden->adapter_error)
    return std::unexpected(Error{*overridden->adapter_error});
  std::uint32_t count = 0;
  vk_check(vkEnumeratePhysicalDevices(instance->instance, &count, nullptr),
           "vkEnumeratePhysicalDevices");
  std::vector<VkPhysicalDevice> devices(count);
  vk_check(vkEnumeratePhysicalDevices(instance->instance, &count, devices.data()),
           "vkEnumeratePhysicalDevices");
  std::vector<AdapterCandidate> candidates;
  std::vector<std::uint32_t> families;
  // candidates and families grow in step with devices, so the index returned by pick_adapter
  // addresses all three vectors.
  for (VkPhysicalDevice physical : devices) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(physical, &p);
    const auto family = compute_queue_family(physical);
    // The usable flag tests the same two conditions as unusable_reason, so a device is usable
    // exactly when its reason is empty.
    candidates.push_back({device_type(p.deviceType), p.apiVersion >= VK_API_VERSION_1_1 && family,
                          p.deviceName, unusable_reason(p.apiVersion, family.has_value())});
    // A device without a compute family stores 0 only to keep the vectors aligned.
    families.push_back(family.value_or(0));
  }
  const auto best = pick_adapter(candidates, options);
  if (!best) return std::unexpected(Error{no_adapter_text(candidates, options)});
  VkPhysicalDeviceProperties p;
  // The properties are queried again because the loop's copy is out of scope, and describe needs
  // the device's API version.
  vkGetPhysicalDeviceProperties(devices[*best], &p);
  auto adapter = std::make_shared<AdapterImpl>(describe(devices[*best], p.apiVersion));
  adapter->instance = instance;
  adapter->queue_family = families[*best];
  // The override is applied after describe, so its limits win over the ones describe derived.
  if (overridden) apply_override(*adapter, *overridden);
  return adapter;
}

}  // namespace compute::detail
