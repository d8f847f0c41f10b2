#pragma once
// What the workers drive: a yarn simulation and a stitch relaxation on a device of their own,
// behind small interfaces so that the workers and commands can be tested with fakes. Every
// engine object lives on its worker thread only.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "stitch_relax/net.hpp"
#include "thread.hpp"
#include "wire_frame.hpp"
#include "wire_op.hpp"
#include "yarn_sim/chunk_stats.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/init.hpp"
#include "yarn_sim/relax_status.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim_plugin {

// One built yarn simulation. Worker thread only. Faults (base::Fault and the like) end the worker.
class SimEngine {
 public:
  virtual ~SimEngine() = default;

  virtual std::uint32_t vertex_count() const = 0;
  virtual std::uint32_t segment_count() const = 0;
  virtual std::vector<float> rest_lengths() const = 0;

  // The token that asks a running step to give up (the worker is being destroyed or the
  // application is ending); kept for the engine's life. Ignored by default.
  virtual void watch(std::stop_token /*stop*/) {}
  // Runs one chunk of `chunk` (at least 1) steps and waits for its read-back.
  virtual yarn_sim::ChunkStats step(std::uint32_t chunk) = 0;
  // What the frame of the last step carries.
  virtual FrameSource frame_source() = 0;
  virtual std::expected<std::vector<float>, yarn_sim::SimError> readback_positions() = 0;
  virtual std::expected<std::vector<float>, yarn_sim::SimError> readback_orientations() = 0;
  // One parameter change; only the engine's own refusals fail.
  virtual std::expected<void, yarn_sim::SimError> apply(const Op& op) = 0;
  // Destroys every GPU object; nothing may be called afterwards.
  virtual void destroy() = 0;
};

// One built settle. Worker thread only.
class RelaxEngine {
 public:
  virtual ~RelaxEngine() = default;

  // As SimEngine::watch.
  virtual void watch(std::stop_token /*stop*/) {}
  // Runs a batch of `frames` frames (0 included); one that is asked to stop answers an error.
  virtual std::expected<yarn_sim::RelaxStatus, yarn_sim::SimError> step(std::uint32_t frames) = 0;
  // x, y, z, thickness per node.
  virtual std::expected<std::vector<float>, yarn_sim::SimError> positions() = 0;
  // Destroys every GPU object; nothing may be called afterwards.
  virtual void destroy() = 0;
};

template <class Engine>
struct Opened {
  std::unique_ptr<Engine> engine;
  std::string adapter;           // "{name} (Vulkan)"
  yarn_sim::SimMemoryTier tier;  // the granted tier
};

// Opens a device at the tier and builds on it, on the calling (worker) thread. Errors: the
// device request's SimError, and for a settle the construction's SimError. A simulation that
// cannot be built raises a fault with the construction's message.
using SimOpener = std::function<std::expected<Opened<SimEngine>, yarn_sim::SimError>(
    yarn_sim::SimMemoryTier tier, yarn_sim::YarnSimInit init)>;
using RelaxOpener = std::function<std::expected<Opened<RelaxEngine>, yarn_sim::SimError>(
    yarn_sim::SimMemoryTier tier, stitch_relax::ValidNet net)>;

// The tier to ask for on this machine, or why there is none. Blocking.
using TierProbe = std::function<std::expected<yarn_sim::SimMemoryTier, yarn_sim::SimError>()>;

// Everything the plug-in needs from outside: the engines, the tier probe and how worker threads
// are started. Shared read-only by every command.
struct Engines {
  TierProbe probe;
  SimOpener open_sim;
  RelaxOpener open_relax;
  ThreadStarter start_thread = start_os_thread;
};

// The GPU engines of this build on the machine's adapter.
Engines gpu_engines();

}  // namespace yarn_sim_plugin
