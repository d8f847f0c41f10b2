// Bind group layouts and bind groups of whole buffers.

#include "compute/binding.hpp"
#include "compute/device.hpp"

#include "access.hpp"
#include "binding_impl.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace compute {
namespace detail {
namespace {

// Only Uniform maps to a uniform buffer; every other binding type becomes a storage buffer.
VkDescriptorType vk_type(BufferBindingType type) {
  return type == BufferBindingType::Uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                            : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

// Takes its argument by value and sorts the copy by binding number, so entry lists can be compared
// regardless of their order.
std::vector<BindGroupLayoutEntry> sorted(std::vector<BindGroupLayoutEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.binding < b.binding; });
  return entries;
}

// Faults on a repeated binding number or on a binding number at or above
// max_bindings_per_bind_group. The per-type counts are accumulated into impl and then compared as
// totals against the per-stage limits.
void check_layout(const DeviceCore& core, const BindGroupLayoutDescriptor& d,
                  BindGroupLayoutImpl& impl) {
  std::set<std::uint32_t> seen;
  for (const auto& e : d.entries) {
    if (!seen.insert(e.binding).second)
      base::fault(fmt::format("bind group layout \"{}\" has binding {} twice", d.label, e.binding));
    if (e.binding >= core.enforced.max_bindings_per_bind_group)
      base::fault(fmt::format("bind group layout \"{}\": binding {} is above the device's limit",
                              d.label, e.binding));
    // Increments whichever counter the conditional selects; any non-uniform entry counts as
    // storage.
    ++(e.type == BufferBindingType::Uniform ? impl.uniform_count : impl.storage_count);
  }
  // The check runs on the totals after the loop; for example, with a storage limit of 8, a ninth
  // storage entry faults here.
  if (impl.uniform_count > core.enforced.max_uniform_buffers_per_shader_stage ||
      impl.storage_count > core.enforced.max_storage_buffers_per_shader_stage)
    base::fault(
        fmt::format("bind group layout \"{}\" has more uniform or storage buffers than "
                    "the device allows per shader stage",
                    d.label));
}

// The binding's buffer, checked against the layout entry and the device's binding limits.
const std::shared_ptr<BufferImpl>& checked_buffer(const DeviceCore& core, const std::string& group,
                                                  const BindGroupEntry& entry,
                                                  BufferBindingType type) {
  // The reference points into entry.buffer's handle, so the returned reference is valid only as
  // long as that entry is.
  const auto& b = Access::impl(entry.buffer);
  const auto fail = [&](std::string_view why) {
    base::fault(fmt::format("bind group \"{}\", binding {}: {}", group, entry.binding, why));
  };
  if (!b) fail("no buffer");
  // Device identity is compared by core pointer.
  if (b->core.get() != &core) fail("the buffer belongs to another device");
  const bool uniform = type == BufferBindingType::Uniform;
  if (!b->usage.contains(uniform ? BufferUsages::UNIFORM : BufferUsages::STORAGE))
    fail(
        fmt::format("buffer \"{}\" lacks the {} usage", b->label, uniform ? "UNIFORM" : "STORAGE"));
  const std::uint64_t limit = uniform ? core.enforced.max_uniform_buffer_binding_size
                                      : core.enforced.max_storage_buffer_binding_size;
  // The whole buffer is bound, so its full size is checked. A 10-byte storage buffer fails because
  // 10 is not a multiple of 4, while a 10-byte uniform buffer passes if it is within the limit.
  if (b->size == 0 || b->size > limit || (!uniform && b->size % 4 != 0))
    fail(fmt::format("buffer \"{}\" of {} bytes cannot be bound (non-empty, at most {} bytes{})",
                     b->label, b->size, limit, uniform ? "" : ", a multiple of 4"));
  return b;
}

}  // namespace

// Two layouts are compatible when they are the same object or their entries are equal once sorted.
// For example, {0 uniform, 1 storage} matches {1 storage, 0 uniform}.
bool layouts_compatible(const BindGroupLayoutImpl& a, const BindGroupLayoutImpl& b) {
  return &a == &b || sorted(a.entries) == sorted(b.entries);
}

BindGroupImpl::~BindGroupImpl() {
  // core is set only after a slot was allocated, so a group that never got a set frees nothing.
  if (core) core->descriptors.free(core->device, slot);
}

}  // namespace detail

BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& d) const {
  auto impl = std::make_shared<detail::BindGroupLayoutImpl>();
  impl->core = detail::checked(owner_, "Device").core;
  impl->label = d.label;
  impl->entries = d.entries;
  // The checks run before vkCreateDescriptorSetLayout, so a layout that breaks the device's limits
  // never reaches Vulkan.
  detail::check_layout(*impl->core, d, *impl);
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // Each entry is one descriptor, visible only to the compute stage.
  for (const auto& e : d.entries)
    bindings.push_back(
        {e.binding, detail::vk_type(e.type), 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  detail::vk_check(vkCreateDescriptorSetLayout(impl->core->device, &info, nullptr, &layout),
                   fmt::format("creating bind group layout \"{}\"", d.label));
  impl->layout = detail::VkSetLayoutObject(impl->core->device, layout);
  impl->core->name_object(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT,
                          reinterpret_cast<std::uint64_t>(layout), d.label);
  return detail::Access::wrap<BindGroupLayout>(std::move(impl));
}

BindGroup Device::create_bind_group(const BindGroupDescriptor& d) const {
  const auto& core = detail::checked(owner_, "Device").core;
  const auto& layout = detail::Access::impl(d.layout);
  // The layout must come from the same device core as this device.
  if (!layout || layout->core != core)
    base::fault(fmt::format("bind group \"{}\" needs a layout of its device", d.label));
  // Equal counts, the duplicate check and the lookup of each binding in the layout together make
  // every layout binding covered exactly once.
  if (d.entries.size() != layout->entries.size())
    base::fault(fmt::format("bind group \"{}\" has {} entries and its layout \"{}\" {}", d.label,
                            d.entries.size(), layout->label, layout->entries.size()));
  auto impl = std::make_shared<detail::BindGroupImpl>();
  std::vector<VkDescriptorBufferInfo> infos(d.entries.size());
  std::vector<VkWriteDescriptorSet> writes(d.entries.size());
  std::set<std::uint32_t> seen;
  {
    // The lock is held across the loop because buffers' destroyed flags are guarded by the device
    // mutex. It is released before the descriptor allocation, which uses the allocator's own
    // mutex.
    std::lock_guard lock(core->mutex);  // buffers' destroyed flags
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
      const auto& e = d.entries[i];
      if (!seen.insert(e.binding).second)
        base::fault(fmt::format("bind group \"{}\" has binding {} twice", d.label, e.binding));
      const auto slot = std::find_if(layout->entries.begin(), layout->entries.end(),
                                     [&](const auto& l) { return l.binding == e.binding; });
      if (slot == layout->entries.end())
        base::fault(fmt::format("bind group \"{}\": binding {} is not in layout \"{}\"", d.label,
                                e.binding, layout->label));
      // The binding type comes from the layout entry, not from the buffer's usages.
      const auto& b = detail::checked_buffer(*core, d.label, e, slot->type);
      if (b->destroyed)
        base::fault(
            fmt::format("bind group \"{}\": buffer \"{}\" was destroyed", d.label, b->label));
      // The group holds the buffers' impls for as long as the group itself lives.
      impl->buffers.push_back(b);
      // Always binds the whole buffer, starting at offset 0.
      infos[i] = {b->vk, 0, b->size};
      writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      writes[i].dstBinding = e.binding;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = detail::vk_type(slot->type);
      // infos is sized up front and never resized, so these pointers stay valid until
      // vkUpdateDescriptorSets.
      writes[i].pBufferInfo = &infos[i];
    }
  }
  // The set is allocated only after every entry has passed its checks.
  impl->slot = core->descriptors.allocate(core->device, layout->layout.get());
  impl->core = core;
  // dstSet is filled only now, because the set did not exist while the writes were built.
  for (auto& w : writes) w.dstSet = impl->slot.set;
  vkUpdateDescriptorSets(core->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0,
                         nullptr);
  core->name_object(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<std::uint64_t>(impl->slot.set),
                    d.label);
  impl->label = d.label;
  impl->layout = d.layout;
  impl->entries = d.entries;
  return detail::Access::wrap<BindGroup>(std::move(impl));
}

const std::string& BindGroupLayout::label() const {
  return detail::checked(impl_, "BindGroupLayout").label;
}
const std::vector<BindGroupLayoutEntry>& BindGroupLayout::entries() const {
  return detail::checked(impl_, "BindGroupLayout").entries;
}
const std::string& BindGroup::label() const { return detail::checked(impl_, "BindGroup").label; }
const BindGroupLayout& BindGroup::layout() const {
  return detail::checked(impl_, "BindGroup").layout;
}
const std::vector<BindGroupEntry>& BindGroup::entries() const {
  return detail::checked(impl_, "BindGroup").entries;
}

}  // namespace compute
