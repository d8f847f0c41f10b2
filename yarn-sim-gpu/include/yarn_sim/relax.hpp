#pragma once
// StitchRelax: a stitch net relaxing on a graphics device of its own, driven in batches of
// frames. Everything here runs on the one thread that owns the device (the settle worker) and
// blocks it until the GPU has answered.

#include <cstdint>
#include <expected>
#include <vector>

#include <compute/compute.hpp>

#include "stitch_relax/net.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/gpu.hpp"
#include "yarn_sim/relax_frames.hpp"
#include "yarn_sim/relax_status.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim {

// One submitted part of a batch: the status read under way, and what of the batch's dispatch
// stream is still to be recorded. Must not outlive the StitchRelax that made it.
class PendingRelax {
 public:
  // The eight status words, once the device wait has ended the mapping; the read's SimError
  // when the mapping failed.
  std::expected<relax::StatusWords, SimError> wait() &&;

 private:
  friend class StitchRelax;
  PendingRelax(gpu::MapRead read, relax::DispatchCursor rest)
      : read_(std::move(read)), rest_(rest) {}

  gpu::MapRead read_;
  relax::DispatchCursor rest_;
};

class StitchRelax {
 public:
  // Validates, colours, checks the count and size limits, packs the net and builds every GPU
  // object. Owning thread. Errors: the validation, colouring and count sentences, or
  // relax_too_large; none of them creates a GPU object, and the device and queue go with them.
  // Faults: GPU object creation, a colouring beyond 65,536 colours.
  static std::expected<StitchRelax, SimError> try_new(compute::Device device, compute::Queue queue,
                                                      SimMemoryTier tier,
                                                      const stitch_relax::RelaxNet& net);

  StitchRelax(StitchRelax&&) noexcept = default;
  StitchRelax& operator=(StitchRelax&&) noexcept = default;
  StitchRelax(const StitchRelax&) = delete;
  StitchRelax& operator=(const StitchRelax&) = delete;
  ~StitchRelax() = default;

  // Records and submits the first part of a batch of `frames` frames, then starts reading the
  // status. Only frames that can still run are recorded: at most max_frames minus the frames
  // run (as last read), none once done or failed; a long stream is cut into parts of bounded
  // length, which step() submits one after another. Owning thread.
  PendingRelax step_submit(std::uint32_t frames);

  // The status words as a RelaxStatus, or the sentence of the error a kernel raised. Owning
  // thread; remembers the words as the last status read.
  std::expected<RelaxStatus, SimError> step_complete(const relax::StatusWords& words);

  // Runs a batch to its end: every part submitted, waited for and read. Owning thread.
  // Errors: a kernel's error (sticky), a failed status read. Fault: "device poll failed: {}".
  std::expected<RelaxStatus, SimError> step(std::uint32_t frames);

  // Copies the node array into the staging buffer and starts reading it. Owning thread.
  gpu::MapRead positions_submit();

  // The node array: x, y, z, thickness per node, in node order. Owning thread. Errors: a failed
  // read. Fault: "device poll failed: {}".
  std::expected<std::vector<float>, SimError> positions();

  // Destroys every buffer, then releases everything else. Owning thread.
  static void destroy(StitchRelax relax);

  // The contact pool capacity P.
  std::uint64_t pool() const { return pool_; }

 private:
  StitchRelax() = default;
  PendingRelax submit(relax::DispatchCursor cursor);

  compute::Device device_;
  compute::Queue queue_;
  // In creation order; the colour buffers in colour order.
  compute::Buffer params_, pos_, xnew_, prev_, topo_, rest_, live_, contact_, status_;
  compute::Buffer staging_status_, staging_pos_;
  std::vector<compute::Buffer> colour_buffers_;
  std::vector<compute::BindGroup> groups_;          // one per colour
  std::vector<compute::ComputePipeline> pipelines_;  // indexed by relax::KernelId

  relax::FrameShape shape_;
  std::uint64_t pool_ = 0;
  std::uint32_t max_frames_ = 0;
  relax::StatusWords last_status_{};
};

}  // namespace yarn_sim
