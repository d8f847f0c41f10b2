// Layouts, bind groups, pipelines and the device wait.

#include "gpu.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

#include <array>

namespace yarn_sim::gpu {
namespace {

// Indexed by binding kind: 0 kUniform, 1 kStorage, 2 kReadOnlyStorage, as declared in gpu.hpp.
constexpr std::array<compute::BufferBindingType, 3> kKindTypes{
    compute::BufferBindingType::Uniform,
    compute::BufferBindingType::Storage,
    compute::BufferBindingType::ReadOnlyStorage,
};

}  // namespace

compute::BindGroupLayout layout(const compute::Device& device, std::string_view label,
                                std::span<const std::uint8_t> kinds) {
  compute::BindGroupLayoutDescriptor descriptor{std::string(label), {}};
  for (std::uint32_t i = 0; i < kinds.size(); ++i) {
    // A kind of 3 or more would index past kKindTypes, so it faults, naming the layout and the
    // kind.
    if (kinds[i] >= kKindTypes.size())
      base::fault(fmt::format("layout {}: binding kind {} is not 0, 1 or 2", label, kinds[i]));
    // The binding number is the kind's position in the list.
    descriptor.entries.push_back({i, kKindTypes[kinds[i]]});
  }
  return device.create_bind_group_layout(descriptor);
}

compute::BindGroup bind_group(const compute::Device& device, std::string_view label,
                              const compute::BindGroupLayout& layout,
                              std::span<const compute::Buffer> buffers) {
  compute::BindGroupDescriptor descriptor{std::string(label), layout, {}};
  for (std::uint32_t i = 0; i < buffers.size(); ++i) descriptor.entries.push_back({i, buffers[i]});
  return device.create_bind_group(descriptor);
}

compute::ComputePipeline pipeline(const compute::Device& device, std::string_view label,
                                  std::string_view glsl,
                                  std::span<const compute::BindGroupLayout> layouts) {
  const std::string name(label);
  // The module and the pipeline layout are both labelled with the pipeline's name, so any error
  // names it.
  auto module = device.create_shader_module({name, std::string(glsl)});
  auto pipeline_layout = device.create_pipeline_layout({name, {layouts.begin(), layouts.end()}});
  // The pipeline keeps the module and the layout alive; these handles go at return.
  return device.create_compute_pipeline({name, pipeline_layout, module, "main"});
}

void wait_device(const compute::Device& device) {
  // PollType::Wait blocks until all submitted work has ended; mapping callbacks run inside this
  // call, so a pending MapRead becomes ready only after it.
  if (auto polled = device.poll(compute::PollType::Wait); !polled)
    base::fault(fmt::format("device poll failed: {}", polled.error().message));
}

void wait_for(const compute::Device& device, compute::SubmissionIndex index) {
  // Waits only through `index`; later submissions may still be running when this returns.
  if (auto waited = device.wait_for(index); !waited)
    base::fault(fmt::format("device poll failed: {}", waited.error().message));
}

}  // namespace yarn_sim::gpu
