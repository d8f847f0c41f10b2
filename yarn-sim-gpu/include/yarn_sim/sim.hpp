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
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <compute/compute.hpp>

#include "yarn_sim/chunk_stats.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/gpu.hpp"
#include "yarn_sim/init.hpp"
#include "yarn_sim/sim_buffers.hpp"
#include "yarn_sim/sim_objects.hpp"
#include "yarn_sim/sim_params.hpp"
#include "yarn_sim/sim_plan.hpp"
#include "yarn_sim/sim_render.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim {

// A submitted chunk: the reads of the positions, of the orientations or the render vertex data,
// and of the contact counts, with the statistics known at submission.
class PendingChunk {
 public:
  struct Waited {
    std::vector<float> positions;         // 4 per vertex
    std::vector<float> second;            // 4 per vertex (orientations) or 10 (render data)
    std::vector<std::uint32_t> counts;    // nV contact counts, then the drop counter
    ChunkStats stats;                     // as pre-filled at submission
    bool render = false;                  // render vertex data was configured at submission
  };

  // The three reads, once the device wait has ended their mappings; the first failed read's
  // SimError otherwise. Owning thread.
  std::expected<Waited, SimError> wait() &&;

  const ChunkStats& stats() const { return stats_; }
  bool render() const { return render_; }

 private:
  friend class YarnSim;
  PendingChunk(gpu::MapRead positions, gpu::MapRead second, gpu::MapRead counts,
               ChunkStats stats, bool render);

  gpu::MapRead positions_;
  gpu::MapRead second_;
  gpu::MapRead counts_;
  ChunkStats stats_;
  bool render_ = false;
};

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

  YarnSim(YarnSim&&) noexcept = default;
  YarnSim& operator=(YarnSim&&) noexcept = default;
  YarnSim(const YarnSim&) = delete;
  YarnSim& operator=(const YarnSim&) = delete;
  ~YarnSim() = default;

  // Runs a chunk: submit, wait for the device, read, complete. Faults: "device poll failed:
  // {}", a failed read (its message), the detectionScaler fault of record_rounds.
  ChunkStats step(std::uint32_t chunk);
  // Records and submits the chunk's sub-steps and its read-back, and starts the three reads.
  PendingChunk step_submit(std::uint32_t chunk);
  // The chunk's statistics; the host positions, and the orientations or the render vertex
  // data, become what was read. Fault when render vertex data was configured in between.
  ChunkStats step_complete(PendingChunk::Waited waited);

  // One copy of the first `bytes` bytes of `source` into `staging` in an encoder labelled
  // "readbackOne", submitted, then the mapped read of `staging` under `label`.
  gpu::MapRead readback_submit(sim::Buf source, sim::Buf staging, std::uint64_t bytes,
                               std::string_view label);
  // "pos" as on the GPU now, 4 floats per vertex; the host copy is untouched. Blocking. Faults
  // as step.
  std::vector<float> readback_positions();
  // "vertQ" as on the GPU now, 4 floats per segment. Blocking. Faults as step.
  std::vector<float> readback_orientations();

  // The host positions: x, y, z per vertex.
  std::vector<float> positions() const;
  // The host orientations: 4 floats per segment (not updated once render data is configured).
  std::span<const float> orientations() const { return host_q_; }
  // The last render vertex data read back, 10 floats per vertex. Faults before configuration
  // and before the first read-back after it.
  std::span<const float> render_vert_data() const;
  bool has_render_vert_data() const { return render_ && render_->last.has_value(); }

  // Links the simulation to the renderer: 3 directions and 1 twist angle per vertex, a chart
  // scale above zero. Refused (changing nothing) a second time and for wrong counts or scales.
  std::expected<void, SimError> configure_render_vert_data(std::span<const float> directions,
                                                           std::span<const float> angles,
                                                           double chart_scale);
  // radiusScale = x for 0 < x ≤ 1; refused otherwise.
  std::expected<void, SimError> set_collision_radius_scale(double x);

  // The parameters and their setters; changes take effect from the next sub-step.
  sim::Params& params() { return params_; }
  const sim::Params& params() const { return params_; }
  const sim::Plan& plan() const { return plan_; }
  std::uint32_t n_verts() const { return plan_.n_verts; }
  std::uint32_t n_segs() const { return plan_.n_segs; }
  std::span<const float> rest_lengths() const { return rest_lengths_; }
  std::span<const std::uint32_t> seg_owner_vert() const { return seg_owner_vert_; }
  const sim::SceneBounds& scene_bounds() const { return bounds_; }
  const sim::Buffers& buffers() const { return buffers_; }
  const sim::Objects& objects() const { return objects_; }

  // Destroys every buffer (the simulation's, the radix parameter blocks, then the render vertex
  // data's), then releases everything else, the device and queue handles included.
  static void destroy(YarnSim sim);

 private:
  YarnSim(compute::Device device, compute::Queue queue, const sim::Plan& plan, SimData data,
          double k_friction);
  std::vector<float> read_f32s(gpu::MapRead read);

  compute::Device device_;
  compute::Queue queue_;
  sim::Plan plan_;
  sim::Buffers buffers_;
  sim::Objects objects_;
  std::optional<sim::RenderVertData> render_;
  sim::Params params_;
  sim::SceneBounds bounds_{};
  std::vector<float> rest_lengths_;
  std::vector<std::uint32_t> seg_owner_vert_;
  std::vector<float> host_pos_;  // 4 floats per vertex, as "pos" holds them
  std::vector<float> host_q_;    // 4 floats per segment
};

}  // namespace yarn_sim
