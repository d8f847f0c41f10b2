#pragma once
// StitchRelax: a stitch net relaxing on a graphics device of its own, driven in batches of
// frames. Everything here runs on the one thread that owns the device (the settle worker) and
// blocks it until the GPU has answered.

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <vector>

#include <compute/compute.hpp>

#include "stitch_relax/net.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/relax_status.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim {

namespace relax {
struct State;
}  // namespace relax

class StitchRelax {
 public:
  // Validates, checks the sweeps a frame asks for, colours, checks the count and size limits,
  // packs the net and builds every GPU object. Owning thread. Errors: the validation, sweeps,
  // colouring and count sentences, or relax_too_large; none of them creates a GPU object, and
  // the device and queue go with them.
  // Faults: GPU object creation, a colouring beyond 65,536 colours.
  static std::expected<StitchRelax, SimError> try_new(compute::Device device, compute::Queue queue,
                                                      SimMemoryTier tier,
                                                      const stitch_relax::RelaxNet& net);
  // The same for a net validated already (read from its bytes, say): not validated again.
  static std::expected<StitchRelax, SimError> try_new(compute::Device device, compute::Queue queue,
                                                      SimMemoryTier tier,
                                                      const stitch_relax::ValidNet& net);

  StitchRelax(StitchRelax&&) noexcept;
  StitchRelax& operator=(StitchRelax&&) noexcept;
  StitchRelax(const StitchRelax&) = delete;
  StitchRelax& operator=(const StitchRelax&) = delete;
  ~StitchRelax();

  // Runs a batch of `frames` frames to its end: only frames that can still run are recorded (at
  // most max_frames minus the frames run, none once done or failed), submitted in parts of
  // bounded cost, each waited for and its status read. Owning thread. Errors: a kernel's
  // error (sticky), a failed status read, "The settle was stopped before its batch ended." once
  // `stop` is requested (checked between parts). Fault: "device poll failed: {}".
  std::expected<RelaxStatus, SimError> step(std::uint32_t frames, std::stop_token stop = {});

  // The node array: x, y, z, thickness per node, in node order. Owning thread. Errors: a failed
  // read. Fault: "device poll failed: {}".
  std::expected<std::vector<float>, SimError> positions();

  // Destroys every buffer, then releases everything else. Owning thread.
  static void destroy(StitchRelax relax);

 private:
  friend struct RelaxInternals;
  explicit StitchRelax(std::unique_ptr<relax::State> state);

  std::unique_ptr<relax::State> s_;
};

}  // namespace yarn_sim
