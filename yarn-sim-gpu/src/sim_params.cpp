// Simulation parameters, their setters and the uniform block inputs.
#include "yarn_sim/sim_params.hpp"

#include <fmt/format.h>

#include "base/fault.hpp"
#include "base/number_format.hpp"
#include "shaders_blocks.hpp"
#include "sim_plan.hpp"

namespace yarn_sim::sim {

Params::Params(double max_radius, double k_friction, double friction_coeff) {
  v_.maxRadius = max_radius;
  v_.contactRadius = 0.05 * max_radius;
  v_.barrierThickness = 1.9 * max_radius;
  v_.shellThickness = 1.9 * max_radius;
  v_.kFriction = k_friction;
  v_.frictionCoeff = friction_coeff;
}

// The barrier is scaled from the current shell thickness, for example shell 3.8 with m 0.5 gives
// 1.9. The multiplier is kept so that set_hard_core_fraction can apply it again after changing the
// shell.
void Params::set_barrier_thickness_multiplier(double m) {
  v_.barrierMultiplier = m;
  v_.barrierThickness = v_.shellThickness * m;
}

// f splits the diameter into a hard core and a shell: with maxRadius 1 and f 0.2 the contact
// radius is 0.2 and the shell 1.6, and the barrier is the shell times the stored multiplier. f is
// not range-checked.
void Params::set_hard_core_fraction(double f) {
  v_.hardCoreFraction = f;
  v_.contactRadius = f * v_.maxRadius;
  v_.shellThickness = (1.0 - f) * 2.0 * v_.maxRadius;
  v_.barrierThickness = v_.shellThickness * v_.barrierMultiplier;
}

// The negated test also refuses NaN, because every comparison with NaN is false. On refusal
// radiusScale keeps its old value.
std::expected<void, SimError> Params::set_collision_radius_scale(double x) {
  if (!(x > 0.0 && x <= 1.0))
    return std::unexpected(SimError::app(
        fmt::format("The contact thickness scale is {}; it must be above 0 and at most 1.",
                    base::format_real(x))));
  v_.radiusScale = x;
  return {};
}

bool Params::detects() const {
  if (!v_.collisionsEnabled) return false;
  // A period of 0 detects on every sub-step; period 3 detects at stepCount 0, 3, 6 and so on, read
  // before count_sub_step advances the count.
  return v_.detectionPeriod == 0 || v_.stepCount % v_.detectionPeriod == 0;
}

void Params::check_step_cap() const {
  // A fault, not an error return: with step limiting and contacts both on, a scaler of 1 or less,
  // or NaN, stops the run.
  if (v_.useStepLimit && v_.collisionsEnabled && !(v_.detectionScaler > 1.0))
    base::fault(fmt::format(
        "detectionScaler must exceed 1 with contacts on (no margin for the step cap), got {}",
        base::format_real(v_.detectionScaler)));
}

void Params::count_sub_step() {
  // The step just taken becomes lastH, so the next uniform block carries both the current and the
  // previous step size.
  v_.lastH = v_.h;
  ++v_.stepCount;
}

shaders::SimParamsInput Params::sim_params_input(const Plan& plan) const {
  // The current values are joined with the plan's fixed counts, which never change after
  // construction.
  return {
      .h = v_.h,
      .lastH = v_.lastH,
      .gravityX = v_.gravity[0],
      .gravityY = v_.gravity[1],
      .gravityZ = v_.gravity[2],
      .damping = v_.damping,
      .drag = v_.drag,
      .contactRadius = v_.contactRadius,
      .barrierThickness = v_.barrierThickness,
      .kCollision = v_.kCollision,
      .kFriction = v_.kFriction,
      .accelerationRatio = v_.accelerationRatio,
      .nVerts = plan.n_verts,
      .nSegs = plan.n_segs,
      .nAngles = plan.n_angles,
      .numIterations = v_.numIterations,
      .useStepLimit = v_.useStepLimit,
      .collisionsEnabled = v_.collisionsEnabled,
      .detectionPeriod = v_.detectionPeriod,
      .frictionCoeff = v_.frictionCoeff,
      .detectionScaler = v_.detectionScaler,
      .hardCoreFraction = v_.hardCoreFraction,
      .radiusScale = v_.radiusScale,
  };
}

shaders::LbvhParamsInput Params::lbvh_params_input(const Plan& plan,
                                                   const SceneBounds& bounds) const {
  // Bounds hold the minimum x, y, z in entries 0 to 2 and the maximum in entries 3 to 5.
  return {
      .contactRadius = v_.contactRadius,
      .barrierThickness = v_.barrierThickness,
      .radiusScale = v_.radiusScale,
      .detectionScaler = v_.detectionScaler,
      .sceneMin = {bounds[0], bounds[1], bounds[2]},
      .sceneMax = {bounds[3], bounds[4], bounds[5]},
      .nSegs = plan.n_segs,
      .nVerts = plan.n_verts,
      .exclusionGap = plan.exclusion_gap,
  };
}

}  // namespace yarn_sim::sim
