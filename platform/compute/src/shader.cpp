// Shader modules.

#include "compute/shader.hpp"
#include "compute/device.hpp"

#include "access.hpp"
#include "pipeline_impl.hpp"
#include "shader_compiler.hpp"

#include <fmt/format.h>

namespace compute {

// The GLSL is compiled, or taken from the cache, before the device handle is checked, so a compile
// fault comes first; the bindings and workgroup size are read from the same SPIR-V that Vulkan
// receives.
ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& descriptor) const {
  const auto spirv = detail::compile_glsl(descriptor.label, descriptor.glsl);
  auto impl = std::make_shared<detail::ShaderModuleImpl>();
  impl->core = detail::checked(owner_, "Device").core;
  impl->label = descriptor.label;
  impl->interface = detail::read_shader_interface(*spirv);
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // codeSize is in bytes while the SPIR-V is held as 32-bit words: 100 words give 400 bytes.
  info.codeSize = spirv->size() * sizeof(std::uint32_t);
  info.pCode = spirv->data();
  VkShaderModule module = VK_NULL_HANDLE;
  detail::vk_check(vkCreateShaderModule(impl->core->device, &info, nullptr, &module),
                   fmt::format("creating shader module \"{}\"", descriptor.label));
  // Wrapped right after creation so the module is owned before naming can run.
  impl->module = detail::VkShaderObject(impl->core->device, module);
  impl->core->name_object(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(module),
                          descriptor.label);
  return detail::Access::wrap<ShaderModule>(std::move(impl));
}

// Faults on an empty handle instead of returning a label.
const std::string& ShaderModule::label() const {
  return detail::checked(impl_, "ShaderModule").label;
}

}  // namespace compute
