// Instance creation (with the validation layer when asked) and adapter choice.

#include "compute/instance.hpp"

#include "access.hpp"
#include "adapter_probe.hpp"
#include "instance_impl.hpp"
#include "validation_impl.hpp"
#include "vk.hpp"

#include <base/fault.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace compute {
namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// Uses the two-call pattern: first the count, then the filled array. Any enumeration failure
// counts as not installed, so the caller reports a missing layer.
bool validation_layer_installed() {
  std::uint32_t count = 0;
  if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkLayerProperties> layers(count);
  if (vkEnumerateInstanceLayerProperties(&count, layers.data()) != VK_SUCCESS) return false;
  for (const auto& layer : layers)
    if (std::strcmp(layer.layerName, kValidationLayer) == 0) return true;
  return false;
}

// Passes only warnings and errors, of validation and performance type. The same struct is chained
// into instance creation and then used to create the lasting messenger.
VkDebugUtilsMessengerCreateInfoEXT messenger_info() {
  VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // General messages are the loader's (a missing driver is already an error value).
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = detail::validation_callback;
  return info;
}

// Validation with synchronisation validation, and a messenger that records every message.
void create_validated(detail::InstanceImpl& impl, VkInstanceCreateInfo info) {
  detail::arm_validation_exit_check();
  // A missing layer is stored as create_error rather than faulting. request_adapter returns it
  // later.
  if (!validation_layer_installed()) {
    impl.create_error =
        Error{fmt::format("the validation layer {} is not installed", kValidationLayer)};
    return;
  }
  const char* layers[] = {kValidationLayer};
  const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME,
                              VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME};
  const VkValidationFeatureEnableEXT enables[] = {
      VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  auto messenger = messenger_info();
  // Chain: info.pNext points to features, and features.pNext points to the messenger info. The
  // arrays are locals, which is enough because vkCreateInstance only reads them during the call.
  VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT, &messenger};
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = enables;
  // info was passed by value, so changing its pNext, layers and extensions leaves the caller's
  // struct untouched.
  info.pNext = &features;
  info.enabledLayerCount = 1;
  info.ppEnabledLayerNames = layers;
  info.enabledExtensionCount = 2;
  info.ppEnabledExtensionNames = extensions;
  const VkResult result = vkCreateInstance(&info, nullptr, &impl.instance);
  if (result != VK_SUCCESS) {
    impl.create_error =
        Error{fmt::format("the Vulkan instance with validation could not be "
                          "created ({})",
                          detail::vk_result_text(result))};
    return;
  }
  // Set only after the instance exists. set_object_name, looked up here, is what
  // DeviceCore::name_object checks, so object labels reach Vulkan only on validated instances.
  impl.debug_utils = true;
  auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(impl.instance, "vkCreateDebugUtilsMessengerEXT"));
  impl.set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
      vkGetInstanceProcAddr(impl.instance, "vkSetDebugUtilsObjectNameEXT"));
  // A messenger failure goes through vk_check instead of create_error, because the instance itself
  // was made.
  detail::vk_check(create(impl.instance, &messenger, nullptr, &impl.messenger),
                   "vkCreateDebugUtilsMessengerEXT");
}

}  // namespace

namespace detail {

// Returns early when creation failed. Otherwise the messenger is destroyed before the instance it
// belongs to.
InstanceImpl::~InstanceImpl() {
  if (instance == VK_NULL_HANDLE) return;
  if (messenger != VK_NULL_HANDLE) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, messenger, nullptr);
  }
  vkDestroyInstance(instance, nullptr);
}

}  // namespace detail

// Only the exact value "1" turns validation on. Values such as "true" or "yes", or an unset
// variable, leave it off.
InstanceDescriptor InstanceDescriptor::from_env() {
  const char* value = std::getenv("COMPUTE_VK_VALIDATION");
  InstanceDescriptor descriptor;
  descriptor.validation = value != nullptr && std::string_view(value) == "1";
  return descriptor;
}

Instance Instance::create(const InstanceDescriptor& descriptor) {
  auto impl = std::make_shared<detail::InstanceImpl>();
  // A missing environment is a usage fault. Vulkan failures, by contrast, become create_error
  // values.
  if (!descriptor.environment) base::fault("an instance needs an environment");
  impl->environment = descriptor.environment;
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "tessalune";
  app.pEngineName = "tessalune-compute";
  // Requests Vulkan 1.3 as the API version.
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  // On either path a failed creation stores create_error and still returns an Instance. The error
  // reaches the user at request_adapter.
  if (descriptor.validation) {
    create_validated(*impl, info);
  } else if (const VkResult r = vkCreateInstance(&info, nullptr, &impl->instance);
             r != VK_SUCCESS) {
    impl->create_error = Error{
        fmt::format("the Vulkan instance could not be created ({})", detail::vk_result_text(r))};
    // Clears the handle so the destructor skips vkDestroyInstance.
    impl->instance = VK_NULL_HANDLE;
  }
  return detail::Access::wrap<Instance>(std::move(impl));
}

std::expected<Adapter, Error> Instance::request_adapter(
    const RequestAdapterOptions& options) const {
  if (!impl_) return std::unexpected(Error{"the instance handle is empty"});
  // The stored creation error is returned on every call, not only the first.
  if (impl_->create_error) return std::unexpected(*impl_->create_error);
  auto adapter = detail::choose_adapter(impl_, options);
  if (!adapter) return std::unexpected(adapter.error());
  return detail::Access::wrap<Adapter>(std::move(*adapter));
}

}  // namespace compute
