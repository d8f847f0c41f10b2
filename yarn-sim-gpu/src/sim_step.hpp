#pragma once
// The GPU work of stepping, as a script over a CommandSink: the dispatches of one sub-step, the
// rounds of a chunk with their uniform writes, and the read-back. Owning thread.

#include <cstdint>
#include <span>
#include <stop_token>

#include "sim_plan.hpp"
#include "sim_recorder.hpp"
#include "yarn_sim/sim_params.hpp"

namespace yarn_sim::sim {

// One sub-step in a new encoder labelled "step", submitted alone: initIterate; on detection the
// prediction, the broad phase (at least two segments) and the step limits (when on); with
// collisions off the clears of the contact counts and data; the solver iterations; endIterate.
void record_sub_step(CommandSink& sink, const Plan& plan, const ParamValues& values, bool detect);

// The rounds of a chunk of `chunk` steps; each runs a sub-step only while stepCount is below
// totalSteps. Per sub-step: the step cap check (a fault before anything of that sub-step is
// recorded), the SimParams write, on detection the scene bounds from `host_positions` (4 floats
// per vertex) and the LBVHParams write, the sub-step, then lastH and stepCount move on.
// Rounds past totalSteps record nothing, so the loop ends there; it also ends once `stop` is
// requested. After every sub-step it waits until only the last two may still be running, so
// that a long chunk never has more than two sub-steps queued and the device always has one to
// run while the next is recorded. Returns the number of sub-steps submitted.
std::uint32_t record_rounds(CommandSink& sink, const Plan& plan, Params& params,
                            std::span<const float> host_positions, SceneBounds& bounds,
                            std::uint32_t chunk, std::stop_token stop = {});

// What the read-back takes besides the positions and the contact counts.
enum class Readback : std::uint8_t {
  Orientations,           // "vertQ" into "stagingQ"
  RenderData,             // the render vertex data kernel into "stagingVertData"
  RenderDataWithCapture,  // the same, after copying "vertQ" into "vertQ0"
};

// The read-back in a new encoder labelled "readback", submitted alone.
void record_readback(CommandSink& sink, const Plan& plan, Readback what);

}  // namespace yarn_sim::sim
