#pragma once
// What a YarnSim owns (its device, plan, buffers, pipelines, parameters and host copies), and
// the steps between submitting a chunk and completing it. Owning thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include <compute/compute.hpp>

#include "gpu.hpp"
#include "sim_buffers.hpp"
#include "sim_host.hpp"
#include "sim_objects.hpp"
#include "sim_plan.hpp"
#include "sim_render.hpp"
#include "yarn_sim/chunk_stats.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/sim.hpp"
#include "yarn_sim/sim_params.hpp"

namespace yarn_sim {

namespace sim {

struct State {
  State(compute::Device device, compute::Queue queue, const Plan& plan, SimData data,
        double k_friction);

  compute::Device device;
  compute::Queue queue;
  Plan plan;
  Buffers buffers;
  Objects objects;
  std::optional<RenderVertData> render;
  Params params;
  SceneBounds bounds{};
  std::vector<float> rest_lengths;
  std::vector<std::uint32_t> seg_owner_vert;
  std::vector<float> host_pos;  // 4 floats per vertex, as "pos" holds them
  std::vector<float> host_q;    // 4 floats per segment
};

}  // namespace sim

// A submitted chunk: the reads of the positions, of the orientations or the render vertex data,
// and of the contact counts, with the statistics known at submission.
class PendingChunk {
 public:
  struct Waited {
    std::vector<float> positions;       // 4 per vertex
    std::vector<float> second;          // 4 per vertex (orientations) or 10 (render data)
    std::vector<std::uint32_t> counts;  // nV contact counts, then the drop counter
    ChunkStats stats;                   // as pre-filled at submission
    bool render = false;                // render vertex data was configured at submission
  };

  PendingChunk(gpu::MapRead positions, gpu::MapRead second, gpu::MapRead counts, ChunkStats stats,
               bool render);

  // The three reads, once the device wait has ended their mappings; the first failed read's
  // SimError otherwise. Owning thread.
  std::expected<Waited, SimError> wait() &&;

  const ChunkStats& stats() const { return stats_; }
  bool render() const { return render_; }

 private:
  gpu::MapRead positions_;
  gpu::MapRead second_;
  gpu::MapRead counts_;
  ChunkStats stats_;
  bool render_ = false;
};

namespace sim {

// Records and submits the chunk's sub-steps and its read-back, and starts the three reads.
PendingChunk step_submit(State& s, std::uint32_t chunk, std::stop_token stop = {});
// The chunk's statistics; the host positions, and the orientations or the render vertex data,
// become what was read. Fault when render vertex data was configured in between.
ChunkStats step_complete(State& s, PendingChunk::Waited waited);
// One copy of the first `bytes` bytes of `source` into `staging` in an encoder labelled
// "readbackOne", submitted, then the mapped read of `staging` under `label`.
gpu::MapRead readback_submit(State& s, Buf source, Buf staging, std::uint64_t bytes,
                             std::string_view label);

}  // namespace sim

// The way in for the component's own tests and benchmarks: a YarnSim's state.
struct SimInternals {
  static sim::State& state(YarnSim& sim) { return *sim.s_; }
  static const sim::State& state(const YarnSim& sim) { return *sim.s_; }
};

}  // namespace yarn_sim
