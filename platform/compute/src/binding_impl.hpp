#pragma once
// The state behind bind group layouts and bind groups.

#include "buffer_impl.hpp"
#include "device_core.hpp"

#include "compute/binding.hpp"

namespace compute::detail {

struct BindGroupLayoutImpl {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
  VkSetLayoutObject layout;
  std::uint32_t uniform_count = 0;
  std::uint32_t storage_count = 0;
};

// Whether bind groups of one layout fit where the other is expected.
bool layouts_compatible(const BindGroupLayoutImpl& a, const BindGroupLayoutImpl& b);

struct BindGroupImpl {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
  std::vector<std::shared_ptr<BufferImpl>> buffers;
  DescriptorAllocator::Slot slot;

  BindGroupImpl() = default;
  BindGroupImpl(const BindGroupImpl&) = delete;
  BindGroupImpl& operator=(const BindGroupImpl&) = delete;
  ~BindGroupImpl();
};

}  // namespace compute::detail
