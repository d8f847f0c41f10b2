// StitchRelax construction and destruction: the plan first (every check before the first GPU
// object), then buffers, layout, pipelines and one bind group per colour.

#include "yarn_sim/relax.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "base/fault.hpp"
#include "le_words.hpp"
#include "relax_kernels.hpp"
#include "relax_plan.hpp"
#include "relax_state.hpp"

namespace yarn_sim {
namespace {

using compute::BufferUsages;

// Storage buffers carry COPY_SRC so their contents can be copied out. Uniforms carry COPY_DST for
// queue writes. Staging buffers take copies and can be mapped for reading.
const BufferUsages kStorage = BufferUsages::STORAGE | BufferUsages::COPY_SRC;
const BufferUsages kUniform = BufferUsages::UNIFORM | BufferUsages::COPY_DST;
const BufferUsages kStaging = BufferUsages::MAP_READ | BufferUsages::COPY_DST;

// Writes 4 bytes per value: floats go through put_f32, and any other T goes through put_u32.
template <class T>
std::vector<std::byte> le_bytes(const std::vector<T>& values) {
  std::vector<std::byte> out(4 * values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    if constexpr (std::is_same_v<T, float>)
      le::put_f32(out, 4 * k, values[k]);
    else
      le::put_u32(out, 4 * k, values[k]);
  }
  return out;
}

compute::Buffer storage_init(const compute::Device& device, const char* label,
                             const std::vector<std::byte>& contents) {
  // Faults rather than creating an empty storage buffer, so every storage binding has a nonzero
  // size.
  if (contents.empty()) base::fault(fmt::format("storage buffer {} would be empty", label));
  return device.create_buffer_init(label, contents, kStorage);
}

compute::Buffer storage_empty(const compute::Device& device, const char* label,
                              std::uint64_t bytes) {
  if (bytes == 0) base::fault(fmt::format("storage buffer {} would be empty", label));
  return device.create_buffer({label, bytes, kStorage});
}

relax::FrameShape frame_shape(const relax::Plan& plan) {
  relax::FrameShape s;
  s.ranges = plan.colouring.ranges;
  s.sweeps = plan.sweeps;
  s.contacts = plan.contacts.on;
  s.nodes = plan.node_count;
  s.cloth_quads = plan.cloth_quads;
  s.begin_threads = plan.begin_threads;
  s.grid_threads = plan.grid_threads;
  return s;
}

// An access value outside the three cases leaves the switch and faults.
std::uint8_t binding_kind(relax::Access access) {
  switch (access) {
    case relax::Access::Uniform: return gpu::kUniform;
    case relax::Access::ReadWrite: return gpu::kStorage;
    case relax::Access::ReadOnly: return gpu::kReadOnlyStorage;
  }
  base::fault("unknown access of a relax binding");
}

// The buffer bound at `binding` in the bind group of the colour whose buffer is `colour`.
const compute::Buffer& bound_buffer(const relax::State& r, const compute::Buffer& colour,
                                    relax::Binding binding) {
  using B = relax::Binding;
  // The bind groups of different colours differ only at the Colour binding, and every other
  // binding resolves to the same shared buffer.
  switch (binding) {
    case B::Params: return r.params;
    case B::Colour: return colour;
    case B::Pos: return r.pos;
    case B::Xnew: return r.xnew;
    case B::Prev: return r.prev;
    case B::Topo: return r.topo;
    case B::Rest: return r.rest;
    case B::Live: return r.live;
    case B::Contact: return r.contact;
    case B::Status: return r.status;
  }
  base::fault("unknown relax binding");
}

// Every GPU object of a planned relaxation.
std::unique_ptr<relax::State> build(compute::Device device, compute::Queue queue,
                                    const relax::Plan& plan) {
  auto state = std::make_unique<relax::State>();
  relax::State& r = *state;
  const std::uint64_t n = plan.node_count;
  // Each colour gets its own 16-byte uniform, because a bind group binds one colour buffer.
  r.params = device.create_buffer({"relaxParams", relax::Params::kBytes, kUniform});
  for (std::size_t c = 0; c < plan.colouring.ranges.size(); ++c)
    r.colour_buffers.push_back(device.create_buffer({"relaxColour", 16, kUniform}));
  r.pos = storage_init(device, "relaxPos", le_bytes(plan.nodes));
  r.xnew = storage_init(device, "relaxXnew", le_bytes(plan.nodes));
  r.prev = storage_init(device, "relaxPrev", le_bytes(plan.prev));
  r.topo = storage_init(device, "relaxTopo", le_bytes(plan.topo));
  r.rest = storage_init(device, "relaxRest", le_bytes(plan.rest));
  // live and status start zero-filled. contact is created without contents, sized at 4 bytes per
  // word of the contact pool.
  r.live = storage_init(device, "relaxLive", std::vector<std::byte>(4 * plan.live_words));
  r.contact = storage_empty(device, "relaxContact", 4 * plan.contacts.words());
  r.status = storage_init(device, "relaxStatus", std::vector<std::byte>(relax::kStatusBytes));
  r.staging_status = device.create_buffer({"relaxStagingStatus", relax::kStatusBytes, kStaging});
  // The position staging buffer holds 16 bytes, four 4-byte values, per node.
  r.staging_pos = device.create_buffer({"relaxStagingPos", 16 * n, kStaging});

  queue.write_buffer(r.params, 0, plan.params.bytes());
  for (std::size_t c = 0; c < plan.colouring.ranges.size(); ++c) {
    const auto& [start, end] = plan.colouring.ranges[c];
    queue.write_buffer(r.colour_buffers[c], 0, relax::colour_range_bytes(start, end));
  }

  std::vector<std::uint8_t> kinds;
  // The layout kinds, and each group's buffers below, are both built by walking kBindings in the
  // same order, which keeps layout entries and bound buffers matched position by position.
  for (const auto& row : relax::kBindings) kinds.push_back(binding_kind(row.access));
  const auto layout = gpu::layout(device, "relax", kinds);
  // Every pipeline shares the single layout, so any colour's bind group fits any kernel.
  for (const auto& kernel : relax::kKernels)
    r.pipelines.push_back(
        gpu::pipeline(device, kernel.label, relax::kernel_text(kernel), std::span(&layout, 1)));
  for (const auto& colour : r.colour_buffers) {
    std::vector<compute::Buffer> bound;
    for (const auto& row : relax::kBindings) bound.push_back(bound_buffer(r, colour, row.binding));
    r.groups.push_back(gpu::bind_group(device, "relax", layout, bound));
  }

  r.shape = frame_shape(plan);
  r.pool = plan.contacts.pool;
  r.max_frames = plan.params.max_frames;
  // The device and queue are moved in only after the last call that uses them.
  r.device = std::move(device);
  r.queue = std::move(queue);
  return state;
}

}  // namespace

std::expected<StitchRelax, SimError> StitchRelax::try_new(compute::Device device,
                                                          compute::Queue queue, SimMemoryTier tier,
                                                          const stitch_relax::RelaxNet& net) {
  // The plan runs every check first, so a refused net returns its error before any GPU object
  // exists.
  auto plan = relax::plan(net, binding_size(tier));
  if (!plan) return std::unexpected(std::move(plan.error()));
  return StitchRelax(build(std::move(device), std::move(queue), *plan));
}

std::expected<StitchRelax, SimError> StitchRelax::try_new(compute::Device device,
                                                          compute::Queue queue, SimMemoryTier tier,
                                                          const stitch_relax::ValidNet& net) {
  auto plan = relax::plan(net, binding_size(tier));
  if (!plan) return std::unexpected(std::move(plan.error()));
  return StitchRelax(build(std::move(device), std::move(queue), *plan));
}

StitchRelax::StitchRelax(std::unique_ptr<relax::State> state) : s_(std::move(state)) {}
StitchRelax::StitchRelax(StitchRelax&&) noexcept = default;
StitchRelax& StitchRelax::operator=(StitchRelax&&) noexcept = default;
StitchRelax::~StitchRelax() = default;

// The argument is taken by value, so the whole State is released when this returns. Buffers are
// destroyed explicitly, including every colour buffer.
void StitchRelax::destroy(StitchRelax relax) {
  const relax::State& s = *relax.s_;
  for (const auto* buffer : {&s.params, &s.pos, &s.xnew, &s.prev, &s.topo, &s.rest, &s.live,
                             &s.contact, &s.status, &s.staging_status, &s.staging_pos})
    buffer->destroy();
  for (const auto& colour : s.colour_buffers) colour.destroy();
  // The bind groups, pipelines, device and queue go with `relax`.
}

}  // namespace yarn_sim
