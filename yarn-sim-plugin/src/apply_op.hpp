#pragma once
// apply_op: one Op onto a live simulation's parameters. Generic over the simulation so that the
// mapping can be checked against the real parameter block without a GPU; the worker applies it
// to a YarnSim. Simulation's worker thread.

#include <expected>
#include <variant>

#include "base/fault.hpp"
#include "wire_op.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim_plugin/wire_typed_array.hpp"

namespace yarn_sim_plugin {

// The two lists are decoded only now; the first refusal stops the op before anything is set.
template <class Sim>
std::expected<void, yarn_sim::SimError> configure_render(Sim& sim,
                                                         const RenderVertDataConfig& config) {
  auto normals = f32_array(config.baseFrameNormals, "baseFrameNormals");
  if (!normals) return std::unexpected(std::move(normals.error()));
  auto angles = f32_array(config.twistAngles, "twistAngles");
  if (!angles) return std::unexpected(std::move(angles.error()));
  return sim.configure_render_vert_data(*normals, *angles, config.chartScale);
}

// Sets what `op` names; only the contact thickness scale and the render configuration can be
// refused (by the simulation). A value of the wrong alternative is a fault.
template <class Sim>
std::expected<void, yarn_sim::SimError> apply_op(Sim& sim, const Op& op) {
  auto& p = sim.params();
  const auto u32 = [&] { return std::get<std::uint32_t>(op.value); };
  const auto f64 = [&] { return std::get<double>(op.value); };
  switch (op.kind) {
    case OpKind::SetTotalSteps: p.set_total_steps(u32()); return {};
    case OpKind::SetTimestep: p.set_timestep(f64()); return {};
    case OpKind::SetNumIterations: p.set_num_iterations(u32()); return {};
    case OpKind::SetKFriction: p.set_k_friction(f64()); return {};
    case OpKind::SetDrag: p.set_drag(f64()); return {};
    case OpKind::SetKCollision: p.set_k_collision(f64()); return {};
    case OpKind::SetBarrierThicknessMultiplier:
      p.set_barrier_thickness_multiplier(f64());
      return {};
    case OpKind::SetHardCoreFraction: p.set_hard_core_fraction(f64()); return {};
    case OpKind::SetDetectionPeriod: p.set_detection_period(u32()); return {};
    case OpKind::SetDetectionScaler: p.set_detection_scaler(f64()); return {};
    case OpKind::SetAccelerationRatio: p.set_acceleration_ratio(f64()); return {};
    case OpKind::SetCollisionsEnabled:
      p.set_collisions_enabled(std::get<bool>(op.value));
      return {};
    case OpKind::SetCollisionRadiusScale: return sim.set_collision_radius_scale(f64());
    case OpKind::ConfigureRenderVertData:
      return configure_render(sim, std::get<RenderVertDataConfig>(op.value));
  }
  base::fault("an op of an unknown kind reached the simulation");
}

}  // namespace yarn_sim_plugin
