#pragma once
// What a StitchRelax owns (its device, buffers, pipelines and one bind group per colour), and
// the parts of a batch between submission and the status read. Owning thread.

#include <cstdint>
#include <expected>
#include <vector>

#include <compute/compute.hpp>

#include "gpu.hpp"
#include "relax_frames.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/relax.hpp"
#include "yarn_sim/relax_status.hpp"

namespace yarn_sim {
namespace relax {

struct State {
  compute::Device device;
  compute::Queue queue;
  // In creation order; the colour buffers in colour order.
  compute::Buffer params, pos, xnew, prev, topo, rest, live, contact, status;
  compute::Buffer staging_status, staging_pos;
  std::vector<compute::Buffer> colour_buffers;
  std::vector<compute::BindGroup> groups;           // one per colour
  std::vector<compute::ComputePipeline> pipelines;  // indexed by relax::KernelId

  FrameShape shape;
  std::uint64_t pool = 0;  // the contact pool capacity P
  std::uint32_t max_frames = 0;
  StatusWords last_status{};
};

}  // namespace relax

// One submitted part of a batch: the status read under way, and what of the batch's dispatch
// stream is still to be recorded. Must not outlive the StitchRelax that made it.
class PendingRelax {
 public:
  PendingRelax(gpu::MapRead read, relax::DispatchCursor rest)
      : read_(std::move(read)), rest_(rest) {}

  // The eight status words, once the device wait has ended the mapping; the read's SimError
  // when the mapping failed.
  std::expected<relax::StatusWords, SimError> wait() &&;

  const relax::DispatchCursor& rest() const { return rest_; }

 private:
  gpu::MapRead read_;
  relax::DispatchCursor rest_;
};

namespace relax {

// Records and submits the first part of a batch of `frames` frames, then starts reading the
// status. Only frames that can still run are recorded: at most max_frames minus the frames
// run (as last read), none once done or failed; a long stream is cut into parts of bounded
// cost, which StitchRelax::step submits one after another.
PendingRelax step_submit(State& s, std::uint32_t frames);
// The part of the stream at `cursor`, then the status read.
PendingRelax submit(State& s, DispatchCursor cursor);
// The status words as a RelaxStatus, or the sentence of the error a kernel raised; remembers
// the words as the last status read.
std::expected<RelaxStatus, SimError> step_complete(State& s, const StatusWords& words);
// Copies the node array into the staging buffer and starts reading it.
gpu::MapRead positions_submit(State& s);

}  // namespace relax

// The way in for the component's own tests: a StitchRelax's state.
struct RelaxInternals {
  static relax::State& state(StitchRelax& relax) { return *relax.s_; }
  static const relax::State& state(const StitchRelax& relax) { return *relax.s_; }
};

}  // namespace yarn_sim
