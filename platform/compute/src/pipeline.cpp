// Pipeline layouts and compute pipelines, checked against what the shader declares.

#include "compute/pipeline.hpp"
#include "compute/device.hpp"

#include "access.hpp"
#include "limits.hpp"
#include "pipeline_impl.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace compute {
namespace detail {
namespace {

// A read-only storage binding in the shader is accepted by any layout type except uniform. Every
// other shader type must match the layout exactly.
bool fits(BufferBindingType shader, BufferBindingType layout) {
  if (shader == BufferBindingType::ReadOnlyStorage) return layout != BufferBindingType::Uniform;
  return shader == layout;
}

constexpr const char* kTypeNames[] = {"uniform", "storage", "read-only storage"};

// Indexes kTypeNames by the enum's numeric value.
const char* type_name(BufferBindingType t) { return kTypeNames[static_cast<int>(t)]; }

// WebGPU's pipeline checks: every binding the shader declares is in the layout with a fitting
// type, and the workgroup size is within the device's limits.
void check_interface(const DeviceCore& core, const std::string& label,
                     const ShaderInterface& shader, const PipelineLayoutImpl& layout) {
  const auto fail = [&](const std::string& why) {
    base::fault(fmt::format("compute pipeline \"{}\": {}", label, why));
  };
  for (const auto& b : shader.bindings) {
    // b.set indexes the layout's groups. For example, a shader that uses set 2 with a two-group
    // layout faults here.
    if (b.set >= layout.groups.size())
      fail(fmt::format("the shader uses bind group {}, the layout has {}", b.set,
                       layout.groups.size()));
    const auto& entries = Access::impl(layout.groups[b.set])->entries;
    // Looks up the binding number in that group's entries by linear search.
    const auto e = std::find_if(entries.begin(), entries.end(),
                                [&](const auto& x) { return x.binding == b.binding; });
    if (e == entries.end())
      fail(fmt::format("binding {} of group {} is not in the layout", b.binding, b.set));
    if (!fits(b.type, e->type))
      fail(fmt::format("binding {} of group {} is a {} buffer in the shader and {} in the layout",
                       b.binding, b.set, type_name(b.type), type_name(e->type)));
  }
  const auto [x, y, z] = shader.workgroup_size;
  // Checked against the enforced limits, not the limits the device reports.
  const auto& l = core.enforced;
  if (x > l.max_compute_workgroup_size_x || y > l.max_compute_workgroup_size_y ||
      z > l.max_compute_workgroup_size_z ||
      std::uint64_t{x} * y * z > l.max_compute_invocations_per_workgroup)
    fail(fmt::format("a workgroup of {} x {} x {} is above the device's limits", x, y, z));
}

void check_layout_counts(const DeviceCore& core, const PipelineLayoutDescriptor& d) {
  if (d.bind_group_layouts.size() > core.enforced.max_bind_groups)
    base::fault(fmt::format("pipeline layout \"{}\" has {} bind groups, the device allows {}",
                            d.label, d.bind_group_layouts.size(), core.enforced.max_bind_groups));
  // Counts are summed over all groups. For example, groups with 5 and 4 storage buffers give 9,
  // which faults under a per-stage limit of 8.
  std::uint32_t uniform = 0, storage = 0;
  for (const auto& g : d.bind_group_layouts) {
    const auto& impl = Access::impl(g);
    // Each group layout must be non-empty and come from this same core.
    if (!impl || impl->core.get() != &core)
      base::fault(
          fmt::format("pipeline layout \"{}\" needs bind group layouts of its device", d.label));
    uniform += impl->uniform_count;
    storage += impl->storage_count;
  }
  if (uniform > core.enforced.max_uniform_buffers_per_shader_stage ||
      storage > core.enforced.max_storage_buffers_per_shader_stage)
    base::fault(
        fmt::format("pipeline layout \"{}\" has {} uniform and {} storage buffers, above "
                    "the device's limits per shader stage",
                    d.label, uniform, storage));
}

VkPipeline create_vk_pipeline(const DeviceCore& core, const ComputePipelineDescriptor& d) {
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  // The caller has already checked that the module and layout handles exist and belong to this
  // device.
  info.stage.module = Access::impl(d.module)->module.get();
  info.stage.pName = d.entry_point.c_str();
  info.layout = Access::impl(d.layout)->layout.get();
  VkPipeline pipeline = VK_NULL_HANDLE;
  // No pipeline cache is used, and a Vulkan failure faults through vk_check.
  vk_check(vkCreateComputePipelines(core.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
           fmt::format("creating compute pipeline \"{}\"", d.label));
  return pipeline;
}

}  // namespace
}  // namespace detail

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& d) const {
  const auto& core = detail::checked(owner_, "Device").core;
  // The counts are checked before any Vulkan call, so a rejected descriptor creates nothing.
  detail::check_layout_counts(*core, d);
  std::vector<VkDescriptorSetLayout> sets;
  // Descriptor set numbers follow the descriptor's order: bind_group_layouts[i] becomes set i,
  // which check_interface relies on.
  for (const auto& g : d.bind_group_layouts) sets.push_back(detail::Access::impl(g)->layout.get());
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  VkPipelineLayout layout = VK_NULL_HANDLE;
  detail::vk_check(vkCreatePipelineLayout(core->device, &info, nullptr, &layout),
                   fmt::format("creating pipeline layout \"{}\"", d.label));
  auto impl = std::make_shared<detail::PipelineLayoutImpl>();
  impl->core = core;
  impl->label = d.label;
  // Holds the group layout handles, so they outlive the pipeline layout and check_interface can
  // read their entries.
  impl->groups = d.bind_group_layouts;
  impl->layout = detail::VkPipelineLayoutObject(core->device, layout);
  // Has no effect unless the debug-utils entry point was loaded and the label is not empty.
  core->name_object(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<std::uint64_t>(layout),
                    d.label);
  return detail::Access::wrap<PipelineLayout>(std::move(impl));
}

ComputePipeline Device::create_compute_pipeline(const ComputePipelineDescriptor& d) const {
  const auto& core = detail::checked(owner_, "Device").core;
  const auto& layout = detail::Access::impl(d.layout);
  const auto& module = detail::Access::impl(d.module);
  // Checks run in this order: handles and device, entry point, shader interface, then Vulkan
  // creation. The first failure faults.
  if (!layout || !module || layout->core != core || module->core != core)
    base::fault(
        fmt::format("compute pipeline \"{}\" needs a layout and a module of its device", d.label));
  // Only "main" is accepted as the entry point.
  if (d.entry_point != "main")
    base::fault(
        fmt::format("compute pipeline \"{}\": the entry point of a GLSL shader is main, "
                    "not {}",
                    d.label, d.entry_point));
  detail::check_interface(*core, d.label, module->interface, *layout);
  auto impl = std::make_shared<detail::ComputePipelineImpl>();
  impl->core = core;
  impl->label = d.label;
  impl->entry_point = d.entry_point;
  // Holds the layout and module handles, so the accessors below can return them and they outlive
  // the pipeline.
  impl->layout = d.layout;
  impl->module = d.module;
  // create_vk_pipeline faults on failure, so the returned impl always wraps a created pipeline.
  impl->pipeline = detail::VkPipelineObject(core->device, detail::create_vk_pipeline(*core, d));
  core->name_object(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(impl->pipeline.get()),
                    d.label);
  return detail::Access::wrap<ComputePipeline>(std::move(impl));
}

const std::string& PipelineLayout::label() const {
  return detail::checked(impl_, "PipelineLayout").label;
}
const std::vector<BindGroupLayout>& PipelineLayout::bind_group_layouts() const {
  return detail::checked(impl_, "PipelineLayout").groups;
}
const std::string& ComputePipeline::label() const {
  return detail::checked(impl_, "ComputePipeline").label;
}
const std::string& ComputePipeline::entry_point() const {
  return detail::checked(impl_, "ComputePipeline").entry_point;
}
const PipelineLayout& ComputePipeline::layout() const {
  return detail::checked(impl_, "ComputePipeline").layout;
}
const ShaderModule& ComputePipeline::module() const {
  return detail::checked(impl_, "ComputePipeline").module;
}

}  // namespace compute
