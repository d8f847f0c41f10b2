// Construction and destruction of a yarn simulation, and its small operations.
#include "yarn_sim/sim.hpp"

#include "base/fault.hpp"
#include "sim_host.hpp"
#include "sim_state.hpp"

namespace yarn_sim {

// The initializers run in member declaration order and rely on it. create_buffers and bounds_of
// read data.pos before host_pos moves it out, and host_q is built from seg_owner_vert after that
// member has taken data.segOwnerVert. Reordering these members could read moved-from vectors.
sim::State::State(compute::Device device_, compute::Queue queue_, const Plan& plan_, SimData data,
                  double k_friction)
    : device(std::move(device_)),
      queue(std::move(queue_)),
      plan(plan_),
      buffers(create_buffers(device, queue, plan, data)),
      objects(create_objects(device, plan, buffers)),
      params(plan.max_radius, k_friction, plan.friction_coeff),
      bounds(bounds_of(data.pos, plan.n_verts)),
      rest_lengths(std::move(data.restLengths)),
      seg_owner_vert(std::move(data.segOwnerVert)),
      host_pos(std::move(data.pos)),
      host_q(remap_vert_q_to_seg_q(data.vertQ, seg_owner_vert)) {}

// Errors from building the data or the plan are returned unchanged. On success the new State owns
// the device and queue handles and the built data.
std::expected<YarnSim, SimError> YarnSim::try_new(compute::Device device, compute::Queue queue,
                                                  SimMemoryTier tier, const YarnSimInit& init) {
  auto data = try_build_sim_data(init);
  if (!data) return std::unexpected(std::move(data.error()));
  // Every refusal comes before the first GPU object.
  auto plan = sim::make_plan(*data, init, tier);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return YarnSim(std::make_unique<sim::State>(std::move(device), std::move(queue), *plan,
                                              std::move(*data), init.kFriction));
}

// Same as try_new, but a refusal faults with its message instead of being returned.
YarnSim YarnSim::new_(compute::Device device, compute::Queue queue, SimMemoryTier tier,
                      const YarnSimInit& init) {
  auto sim = try_new(std::move(device), std::move(queue), tier, init);
  if (!sim) base::fault(sim.error().message);
  return std::move(*sim);
}

YarnSim::YarnSim(std::unique_ptr<sim::State> state) : s_(std::move(state)) {}
YarnSim::YarnSim(YarnSim&&) noexcept = default;
YarnSim& YarnSim::operator=(YarnSim&&) noexcept = default;
YarnSim::~YarnSim() = default;

std::vector<float> YarnSim::positions() const { return sim::xyz_of(s_->host_pos); }

// The span views the State's host copy. It stays valid across moves of the YarnSim, since only the
// owning pointer moves.
std::span<const float> YarnSim::orientations() const { return s_->host_q; }

// There are two separate faults: rendering was never configured, or it was configured but no
// vertex data has been read back yet.
std::span<const float> YarnSim::render_vert_data() const {
  if (!s_->render)
    base::fault("render vertData not configured (call configureRenderVertData first)");
  if (!s_->render->last) base::fault("No render vertData available. Call stepAsync() first.");
  return *s_->render->last;
}

bool YarnSim::has_render_vert_data() const { return s_->render && s_->render->last.has_value(); }

// The configuration is checked before anything is created, so a refused call returns its error and
// leaves s.render as it was.
std::expected<void, SimError> YarnSim::configure_render_vert_data(std::span<const float> directions,
                                                                  std::span<const float> angles,
                                                                  double chart_scale) {
  sim::State& s = *s_;
  if (auto ok = sim::check_render_config(s.render.has_value(), s.plan.n_verts, directions.size(),
                                         angles.size(), chart_scale);
      !ok)
    return ok;
  s.render = sim::create_render_vert_data(s.device, s.queue, s.plan, s.buffers, directions, angles,
                                          chart_scale);
  return {};
}

std::expected<void, SimError> YarnSim::set_collision_radius_scale(double x) {
  return s_->params.set_collision_radius_scale(x);
}

sim::Params& YarnSim::params() { return s_->params; }
const sim::Params& YarnSim::params() const { return s_->params; }
std::uint32_t YarnSim::n_verts() const { return s_->plan.n_verts; }
std::uint32_t YarnSim::n_segs() const { return s_->plan.n_segs; }
std::span<const float> YarnSim::rest_lengths() const { return s_->rest_lengths; }

// Taking the YarnSim by value ends its life here. The simulation's buffers are destroyed
// explicitly, and the render buffers only if rendering was configured.
void YarnSim::destroy(YarnSim sim) {
  sim.s_->buffers.destroy();
  if (sim.s_->render) sim.s_->render->destroy();
  // Pipelines, bind groups, the device and queue handles go with `sim`.
}

}  // namespace yarn_sim
