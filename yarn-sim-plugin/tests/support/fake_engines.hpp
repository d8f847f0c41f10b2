#pragma once
// Test doubles of the engines: a simulation and a settle that do no GPU work, scripted by the
// test and recording what the worker asked of them; a signal and a gate to hold a worker at a
// known point.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/relax_status.hpp"

namespace yarn_sim_plugin::fakes {

// Set once; any number of waiters. Thread-safe.
class Signal {
 public:
  void set();
  void wait();
  bool is_set();

 private:
  std::mutex mutex_;  // guards set_
  std::condition_variable changed_;
  bool set_ = false;
};

// What a fake simulation does (set by the test before use) and what it saw. The worker thread
// writes the records under `mutex`; read them after a reply has arrived.
struct SimScript {
  std::optional<yarn_sim::SimError> open_error;  // the device request fails with this
  std::optional<std::string> build_fault;        // construction raises a fault with this text
  std::uint32_t n_verts = 4;
  std::uint32_t n_segs = 3;
  std::vector<float> rest_lengths{0.5f, 0.25f, 0.125f};
  std::optional<std::string> step_fault;  // every step raises a fault with this text
  Signal step_entered;                    // set when a step begins
  std::shared_ptr<Signal> step_gate;      // when set, a step waits for it before it runs

  std::mutex mutex;  // guards the records below
  std::vector<Op> applied;
  std::vector<std::uint32_t> chunks;
  int destroyed = 0;
  int released = 0;  // engines dropped (with or without destroy)

  std::vector<Op> applied_ops();
  int destroy_count();
  int release_count();
};

// A fake settle, likewise.
struct RelaxScript {
  std::optional<yarn_sim::SimError> open_error;  // the device request or construction fails
  std::shared_ptr<Signal> open_gate;             // when set, an open waits for it first
  std::optional<std::string> build_fault;        // construction raises a fault
  std::optional<yarn_sim::SimError> step_error;  // every step answers this error
  std::optional<std::string> step_fault;         // every step raises a fault
  std::vector<float> nodes{1, 2, 3, 0.5f, 4, 5, 6, 0.25f};
  std::uint32_t frame_cap = 100;
  bool step_until_stopped = false;       // a step runs until the worker is asked to stop
  Signal step_entered;                   // set when a step begins
  std::shared_ptr<Signal> destroy_gate;  // when set, a destroy waits for it before it ends
  Signal destroy_entered;                // set when a destroy begins

  std::mutex mutex;  // guards the records below
  std::vector<std::uint32_t> batches;
  std::uint32_t frames_run = 0;
  int destroyed = 0;

  std::vector<std::uint32_t> batch_sizes();
  int destroy_count();
};

// The fake adapter text of every fake engine.
inline constexpr std::string_view kFakeAdapter = "Fake GPU (Vulkan)";

// Engines whose openers build fakes from the scripts; the probe answers `probed`; threads are
// real OS threads unless `starter` is given.
Engines fake_engines(std::shared_ptr<SimScript> sim, std::shared_ptr<RelaxScript> relax,
                     std::expected<yarn_sim::SimMemoryTier, yarn_sim::SimError> probed =
                         yarn_sim::SimMemoryTier::Default,
                     ThreadStarter starter = start_os_thread);

// A starter that starts nothing and answers `why`.
ThreadStarter failing_starter(std::string why);

}  // namespace yarn_sim_plugin::fakes
