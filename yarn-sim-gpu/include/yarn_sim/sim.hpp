#pragma once
// YarnSim: one GPU yarn simulation on a device of its own. Every GPU object is made at
// construction (the render vertex data's when it is configured); stepping only records, submits
// and reads. A YarnSim and its device belong to one thread, the simulation's worker, which
// calls everything here.
//
//   auto sim = YarnSim::try_new(device, queue, tier, init);   // or a SimError
//   sim->params().set_total_steps(1000);
//   ChunkStats stats = sim->step(16);                         // blocks until read back
//   std::vector<float> xyz = sim->positions();
//   YarnSim::destroy(std::move(*sim));

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include <compute/compute.hpp>

#include "yarn_sim/chunk_stats.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/init.hpp"
#include "yarn_sim/sim_params.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim {

namespace sim {
struct State;
}  // namespace sim

class YarnSim {
 public:
  // Validates and plans (no GPU object exists before both pass), then makes every buffer,
  // pipeline and bind group. The device and queue become the simulation's own. Errors: the
  // initial data's validation, the segment and yarn point limits. Faults: GPU creation errors.
  static std::expected<YarnSim, SimError> try_new(compute::Device device, compute::Queue queue,
                                                  SimMemoryTier tier, const YarnSimInit& init);
  // try_new, with a construction error raised as a fault carrying its message.
  static YarnSim new_(compute::Device device, compute::Queue queue, SimMemoryTier tier,
                      const YarnSimInit& init);

  YarnSim(YarnSim&&) noexcept;
  YarnSim& operator=(YarnSim&&) noexcept;
  YarnSim(const YarnSim&) = delete;
  YarnSim& operator=(const YarnSim&) = delete;
  ~YarnSim();

  // Runs a chunk: submit, wait for the device, read, complete. Faults: "device poll failed:
  // {}", a failed read (its message), the detectionScaler fault of record_rounds. Once `stop` is
  // requested no further round is recorded: the chunk ends with the rounds already submitted.
  ChunkStats step(std::uint32_t chunk, std::stop_token stop = {});

  // "pos" as on the GPU now, 4 floats per vertex; the host copy is untouched. Blocking. Faults
  // as step.
  std::vector<float> readback_positions();
  // "vertQ" as on the GPU now, 4 floats per segment. Blocking. Faults as step.
  std::vector<float> readback_orientations();

  // The host positions: x, y, z per vertex.
  std::vector<float> positions() const;
  // The host orientations: 4 floats per segment (not updated once render data is configured).
  std::span<const float> orientations() const;
  // The last render vertex data read back, 10 floats per vertex. Faults before configuration
  // and before the first read-back after it.
  std::span<const float> render_vert_data() const;
  bool has_render_vert_data() const;

  // Links the simulation to the renderer: 3 directions and 1 twist angle per vertex, a chart
  // scale above zero. Refused (changing nothing) a second time and for wrong counts or scales.
  std::expected<void, SimError> configure_render_vert_data(std::span<const float> directions,
                                                           std::span<const float> angles,
                                                           double chart_scale);
  // radiusScale = x for 0 < x ≤ 1; refused otherwise.
  std::expected<void, SimError> set_collision_radius_scale(double x);

  // The parameters and their setters; changes take effect from the next sub-step.
  sim::Params& params();
  const sim::Params& params() const;
  std::uint32_t n_verts() const;
  std::uint32_t n_segs() const;
  std::span<const float> rest_lengths() const;

  // Destroys every buffer (the simulation's, the radix parameter blocks, then the render vertex
  // data's), then releases everything else, the device and queue handles included.
  static void destroy(YarnSim sim);

 private:
  friend struct SimInternals;
  explicit YarnSim(std::unique_ptr<sim::State> state);

  std::unique_ptr<sim::State> s_;
};

}  // namespace yarn_sim
