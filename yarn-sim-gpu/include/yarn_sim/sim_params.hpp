#pragma once
// The simulation parameters: host values with their defaults, the setters the page's ops reach,
// the detection rule, and the uniform block inputs written from them. Pure host code; used on
// the simulation's owning thread.

#include <array>
#include <cstdint>
#include <expected>

#include "yarn_sim/error.hpp"

namespace yarn_sim::shaders {
struct SimParamsInput;
struct LbvhParamsInput;
}  // namespace yarn_sim::shaders

namespace yarn_sim::sim {

struct Plan;

// Minimum x, y, z, then maximum x, y, z of the vertex positions.
using SceneBounds = std::array<float, 6>;

struct ParamValues {
  double h = 0.0004;
  double lastH = 0.0004;
  std::array<double, 3> gravity{0, 0, 0};
  double damping = 1e-6;
  double drag = 0.2;
  double contactRadius = 0;     // 0.05 × maxRadius
  double barrierThickness = 0;  // 1.9 × maxRadius
  double kCollision = 0.0001;
  double kFriction = 0;  // from the initial data
  double accelerationRatio = 1;
  double frictionCoeff = 0.1;  // the first yarn's friction
  double detectionScaler = 1.2;
  double hardCoreFraction = 0.05;
  std::uint32_t numIterations = 8;
  std::uint32_t detectionPeriod = 2;
  bool useStepLimit = true;
  bool collisionsEnabled = true;
  double maxRadius = 0;
  double barrierMultiplier = 1;
  double shellThickness = 0;  // 1.9 × maxRadius
  double radiusScale = 1;
  std::uint32_t totalSteps = 0;
  std::uint32_t stepCount = 0;
};

class Params {
 public:
  // The defaults, with the radius-dependent values from `max_radius`.
  Params(double max_radius, double k_friction, double friction_coeff);

  const ParamValues& values() const { return v_; }

  void set_total_steps(std::uint32_t steps) { v_.totalSteps = steps; }
  void set_timestep(double h) { v_.h = h; }
  void set_num_iterations(std::uint32_t n) { v_.numIterations = n; }
  void set_k_friction(double k) { v_.kFriction = k; }
  void set_drag(double drag) { v_.drag = drag; }
  void set_k_collision(double k) { v_.kCollision = k; }
  void set_detection_period(std::uint32_t period) { v_.detectionPeriod = period; }
  void set_detection_scaler(double scaler) { v_.detectionScaler = scaler; }
  void set_acceleration_ratio(double ratio) { v_.accelerationRatio = ratio; }
  void set_collisions_enabled(bool on) { v_.collisionsEnabled = on; }
  // barrierMultiplier = m; barrierThickness = shellThickness × m.
  void set_barrier_thickness_multiplier(double m);
  // hardCoreFraction = f and the contact radius, shell and barrier thicknesses from it.
  void set_hard_core_fraction(double f);
  // Accepts 0 < x ≤ 1; anything else (NaN too) is refused and changes nothing.
  std::expected<void, SimError> set_collision_radius_scale(double x);

  // Whether the sub-step about to run (at the current stepCount) detects contacts.
  bool detects() const;
  // Fault when the step limit and collisions are on and detectionScaler is not above 1.
  void check_step_cap() const;
  // After a sub-step is submitted: lastH = h, stepCount + 1.
  void count_sub_step();

  shaders::SimParamsInput sim_params_input(const Plan& plan) const;
  shaders::LbvhParamsInput lbvh_params_input(const Plan& plan, const SceneBounds& bounds) const;

 private:
  ParamValues v_;
};

}  // namespace yarn_sim::sim
