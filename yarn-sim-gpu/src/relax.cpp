// StitchRelax construction and destruction: the plan first (every check before the first GPU
// object), then buffers, layout, pipelines and one bind group per colour.

#include "yarn_sim/relax.hpp"

#include <array>

#include <fmt/format.h>

#include "base/fault.hpp"
#include "le_words.hpp"
#include "yarn_sim/relax_kernels.hpp"
#include "yarn_sim/relax_plan.hpp"

namespace yarn_sim {
namespace {

using compute::BufferUsages;

const BufferUsages kStorage = BufferUsages::STORAGE | BufferUsages::COPY_SRC;
const BufferUsages kUniform = BufferUsages::UNIFORM | BufferUsages::COPY_DST;
const BufferUsages kStaging = BufferUsages::MAP_READ | BufferUsages::COPY_DST;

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
  if (contents.empty()) base::fault(fmt::format("storage buffer {} would be empty", label));
  return device.create_buffer_init(label, contents, kStorage);
}

compute::Buffer storage_empty(const compute::Device& device, const char* label, std::uint64_t bytes) {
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

}  // namespace

std::expected<StitchRelax, SimError> StitchRelax::try_new(compute::Device device,
                                                          compute::Queue queue, SimMemoryTier tier,
                                                          const stitch_relax::RelaxNet& net) {
  auto plan = relax::plan(net, binding_size(tier));
  if (!plan) return std::unexpected(std::move(plan.error()));

  StitchRelax r;
  const std::uint64_t n = plan->node_count;
  r.params_ = device.create_buffer({"relaxParams", relax::Params::kBytes, kUniform});
  for (std::size_t c = 0; c < plan->colouring.ranges.size(); ++c)
    r.colour_buffers_.push_back(device.create_buffer({"relaxColour", 16, kUniform}));
  r.pos_ = storage_init(device, "relaxPos", le_bytes(plan->nodes));
  r.xnew_ = storage_init(device, "relaxXnew", le_bytes(plan->nodes));
  r.prev_ = storage_init(device, "relaxPrev", le_bytes(plan->prev));
  r.topo_ = storage_init(device, "relaxTopo", le_bytes(plan->topo));
  r.rest_ = storage_init(device, "relaxRest", le_bytes(plan->rest));
  r.live_ = storage_init(device, "relaxLive", std::vector<std::byte>(4 * plan->live_words));
  r.contact_ = storage_empty(device, "relaxContact", 4 * plan->contacts.words());
  r.status_ = storage_init(device, "relaxStatus", std::vector<std::byte>(relax::kStatusBytes));
  r.staging_status_ = device.create_buffer({"relaxStagingStatus", relax::kStatusBytes, kStaging});
  r.staging_pos_ = device.create_buffer({"relaxStagingPos", 16 * n, kStaging});

  queue.write_buffer(r.params_, 0, plan->params.bytes());
  for (std::size_t c = 0; c < plan->colouring.ranges.size(); ++c) {
    const auto& [start, end] = plan->colouring.ranges[c];
    queue.write_buffer(r.colour_buffers_[c], 0, relax::colour_range_bytes(start, end));
  }

  constexpr std::array<std::uint8_t, 10> kinds = {
      gpu::kUniform, gpu::kUniform, gpu::kStorage, gpu::kStorage, gpu::kStorage,
      gpu::kReadOnlyStorage, gpu::kReadOnlyStorage, gpu::kStorage, gpu::kStorage, gpu::kStorage};
  const auto layout = gpu::layout(device, "relax", kinds);
  for (const auto& kernel : relax::kKernels)
    r.pipelines_.push_back(gpu::pipeline(device, kernel.label, relax::kernel_text(kernel),
                                         std::span(&layout, 1)));
  for (const auto& colour : r.colour_buffers_) {
    const std::array<compute::Buffer, 10> bound = {r.params_, colour,  r.pos_,  r.xnew_,    r.prev_,
                                                   r.topo_,   r.rest_, r.live_, r.contact_, r.status_};
    r.groups_.push_back(gpu::bind_group(device, "relax", layout, bound));
  }

  r.shape_ = frame_shape(*plan);
  r.pool_ = plan->contacts.pool;
  r.max_frames_ = net.max_frames;
  r.device_ = std::move(device);
  r.queue_ = std::move(queue);
  return r;
}

void StitchRelax::destroy(StitchRelax relax) {
  for (const auto* buffer : {&relax.params_, &relax.pos_, &relax.xnew_, &relax.prev_, &relax.topo_,
                             &relax.rest_, &relax.live_, &relax.contact_, &relax.status_,
                             &relax.staging_status_, &relax.staging_pos_})
    buffer->destroy();
  for (const auto& colour : relax.colour_buffers_) colour.destroy();
  // The bind groups, pipelines, device and queue go with `relax`.
}

}  // namespace yarn_sim
