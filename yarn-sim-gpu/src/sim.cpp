// Construction and destruction of a yarn simulation, and its small operations.
#include "yarn_sim/sim.hpp"

#include "base/fault.hpp"
#include "yarn_sim/sim_host.hpp"

namespace yarn_sim {

std::expected<YarnSim, SimError> YarnSim::try_new(compute::Device device, compute::Queue queue,
                                                  SimMemoryTier tier, const YarnSimInit& init) {
  auto data = try_build_sim_data(init);
  if (!data) return std::unexpected(std::move(data.error()));
  // Every refusal comes before the first GPU object.
  auto plan = sim::make_plan(*data, init, tier);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return YarnSim(std::move(device), std::move(queue), *plan, std::move(*data), init.kFriction);
}

YarnSim YarnSim::new_(compute::Device device, compute::Queue queue, SimMemoryTier tier,
                      const YarnSimInit& init) {
  auto sim = try_new(std::move(device), std::move(queue), tier, init);
  if (!sim) base::fault(sim.error().message);
  return std::move(*sim);
}

YarnSim::YarnSim(compute::Device device, compute::Queue queue, const sim::Plan& plan,
                 SimData data, double k_friction)
    : device_(std::move(device)),
      queue_(std::move(queue)),
      plan_(plan),
      buffers_(sim::create_buffers(device_, queue_, plan_, data)),
      objects_(sim::create_objects(device_, plan_, buffers_)),
      params_(plan.max_radius, k_friction, plan.friction_coeff),
      bounds_(bounds_of(data.pos, plan.n_verts)),
      rest_lengths_(std::move(data.restLengths)),
      seg_owner_vert_(std::move(data.segOwnerVert)),
      host_pos_(std::move(data.pos)),
      host_q_(remap_vert_q_to_seg_q(data.vertQ, seg_owner_vert_)) {}

std::vector<float> YarnSim::positions() const { return sim::xyz_of(host_pos_); }

std::span<const float> YarnSim::render_vert_data() const {
  if (!render_) base::fault("render vertData not configured (call configureRenderVertData first)");
  if (!render_->last) base::fault("No render vertData available. Call stepAsync() first.");
  return *render_->last;
}

std::expected<void, SimError> YarnSim::configure_render_vert_data(
    std::span<const float> directions, std::span<const float> angles, double chart_scale) {
  if (auto ok = sim::check_render_config(render_.has_value(), plan_.n_verts, directions.size(),
                                         angles.size(), chart_scale);
      !ok)
    return ok;
  render_ = sim::create_render_vert_data(device_, queue_, plan_, buffers_, directions, angles,
                                         chart_scale);
  return {};
}

std::expected<void, SimError> YarnSim::set_collision_radius_scale(double x) {
  return params_.set_collision_radius_scale(x);
}

void YarnSim::destroy(YarnSim sim) {
  sim.buffers_.destroy();
  if (sim.render_) sim.render_->destroy();
  // Pipelines, bind groups, the device and queue handles go with `sim`.
}

}  // namespace yarn_sim
