/*
 * Test engines that act out a shared script instead of running a simulation. fake_engines builds
 * an Engines whose openers consult the script's gate, open error and build fault before handing
 * out a FakeSim or FakeRelax. Each engine records the chunks, batches, ops, destroys and releases
 * it sees into its script under the script's mutex. Tests read those records back through the
 * locked accessors and steer timing with Signal, which step and destroy set on entry and which
 * gates can hold.
 */
#include "support/fake_engines.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/fault.hpp"
#include "base/number_format.hpp"

namespace yarn_sim_plugin::fakes {
namespace {

using yarn_sim::SimError;

class FakeSim final : public SimEngine {
 public:
  explicit FakeSim(std::shared_ptr<SimScript> script) : script_(std::move(script)) {}
  // Counted apart from destroy, so a test can tell an engine released without destroy() from one
  // that was destroyed.
  ~FakeSim() override {
    std::lock_guard lock(script_->mutex);
    ++script_->released;
  }

  std::uint32_t vertex_count() const override { return script_->n_verts; }
  std::uint32_t segment_count() const override { return script_->n_segs; }
  std::vector<float> rest_lengths() const override { return script_->rest_lengths; }

  yarn_sim::ChunkStats step(std::uint32_t chunk) override {
    // Set before the gate and the fault, so a test waiting on step_entered knows the worker is
    // inside step even if it is then held or faults.
    script_->step_entered.set();
    if (script_->step_gate) script_->step_gate->wait();
    if (script_->step_fault) base::fault(*script_->step_fault);
    {
      std::lock_guard lock(script_->mutex);
      script_->chunks.push_back(chunk);
    }
    // steps_ accumulates across chunks and every position coordinate is set to that running total.
    // Chunks of 2 then 3 leave steps_completed 5 and all positions at 5.0f.
    steps_ += chunk;
    positions_.assign(3 * script_->n_verts, static_cast<float>(steps_));
    orientations_.assign(4 * script_->n_segs, 0.5f);
    yarn_sim::ChunkStats stats;
    stats.steps_completed = steps_;
    stats.n_verts = script_->n_verts;
    stats.n_segs = script_->n_segs;
    return stats;
  }

  FrameSource frame_source() override { return {std::nullopt, positions_, orientations_}; }

  std::expected<std::vector<float>, SimError> readback_positions() override {
    return std::vector<float>(4 * script_->n_verts, 1.5f);
  }
  std::expected<std::vector<float>, SimError> readback_orientations() override {
    return std::vector<float>(4 * script_->n_segs, -1.0f);
  }

  // Refuses what the real engine refuses of the ops a test sends: the contact thickness scale.
  std::expected<void, SimError> apply(const Op& op) override {
    if (op.kind == OpKind::SetCollisionRadiusScale) {
      const double x = std::get<double>(op.value);
      // The negated range test also refuses NaN, which fails every comparison. So 0 and 1.5 are
      // refused, while 1 is accepted.
      if (!(x > 0 && x <= 1)) {
        return std::unexpected(SimError::app(
            fmt::format("The contact thickness scale is {}; it must be above 0 and at most 1.",
                        base::format_real(x))));
      }
    }
    // Only accepted ops are recorded; a refused scale leaves applied unchanged.
    std::lock_guard lock(script_->mutex);
    script_->applied.push_back(op);
    return {};
  }

  void destroy() override {
    std::lock_guard lock(script_->mutex);
    ++script_->destroyed;
  }

 private:
  std::shared_ptr<SimScript> script_;
  std::uint32_t steps_ = 0;
  std::vector<float> positions_, orientations_;
};

class FakeRelax final : public RelaxEngine {
 public:
  explicit FakeRelax(std::shared_ptr<RelaxScript> script) : script_(std::move(script)) {}

  void watch(std::stop_token stop) override { stop_ = std::move(stop); }

  std::expected<yarn_sim::RelaxStatus, SimError> step(std::uint32_t frames) override {
    script_->step_entered.set();
    if (script_->step_until_stopped) {
      // Endless work that looks at the stop request between its parts, as the real settle does.
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      // The predicate never holds, so only a stop request on the token given to watch ends this
      // wait.
      never.wait(lock, stop_, [] { return false; });
      return std::unexpected(SimError::app("The settle was stopped before its batch ended."));
    }
    if (script_->step_fault) base::fault(*script_->step_fault);
    std::lock_guard lock(script_->mutex);
    // The batch is recorded before step_error is checked, so a refused batch still shows in
    // batch_sizes.
    script_->batches.push_back(frames);
    if (script_->step_error) return std::unexpected(*script_->step_error);
    // Frames add up but are clamped to frame_cap. With a cap of 10, batches of 6 and 6 report 6
    // then 10, and done turns true at 10.
    script_->frames_run = std::min(script_->frame_cap, script_->frames_run + frames);
    yarn_sim::RelaxStatus status;
    status.frames = script_->frames_run;
    status.done = script_->frames_run == script_->frame_cap;
    status.displacement = 0.5f;
    status.most_contacts = 7;
    return status;
  }

  std::expected<std::vector<float>, SimError> positions() override { return script_->nodes; }

  void destroy() override {
    script_->destroy_entered.set();
    // destroy_entered is set before the gate, so a test can hold the worker inside destroy and
    // observe it there.
    if (script_->destroy_gate) script_->destroy_gate->wait();
    std::lock_guard lock(script_->mutex);
    ++script_->destroyed;
  }

 private:
  std::shared_ptr<RelaxScript> script_;
  std::stop_token stop_;
};

}  // namespace

void Signal::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  // The flag is written under the lock and notified after release. wait's predicate rechecks set_,
  // so a set that comes before wait is not missed.
  changed_.notify_all();
}

void Signal::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return set_; });
}

bool Signal::is_set() {
  std::lock_guard lock(mutex_);
  return set_;
}

std::vector<Op> SimScript::applied_ops() {
  std::lock_guard lock(mutex);
  return applied;
}

int SimScript::destroy_count() {
  std::lock_guard lock(mutex);
  return destroyed;
}

int SimScript::release_count() {
  std::lock_guard lock(mutex);
  return released;
}

std::vector<std::uint32_t> RelaxScript::batch_sizes() {
  std::lock_guard lock(mutex);
  return batches;
}

int RelaxScript::destroy_count() {
  std::lock_guard lock(mutex);
  return destroyed;
}

Engines fake_engines(std::shared_ptr<SimScript> sim, std::shared_ptr<RelaxScript> relax,
                     std::expected<yarn_sim::SimMemoryTier, SimError> probed,
                     ThreadStarter starter) {
  Engines engines;
  engines.probe = [probed] { return probed; };
  engines.open_sim = [sim](yarn_sim::SimMemoryTier tier,
                           yarn_sim::YarnSimInit) -> std::expected<Opened<SimEngine>, SimError> {
    if (sim->open_error) return std::unexpected(*sim->open_error);
    if (sim->build_fault) base::fault(*sim->build_fault);
    return Opened<SimEngine>{std::make_unique<FakeSim>(sim), std::string(kFakeAdapter), tier};
  };
  engines.open_relax = [relax](
                           yarn_sim::SimMemoryTier tier,
                           stitch_relax::ValidNet) -> std::expected<Opened<RelaxEngine>, SimError> {
    // The gate holds opening before the error and fault are consulted, so a test can keep a spawn
    // pending.
    if (relax->open_gate) relax->open_gate->wait();
    if (relax->open_error) return std::unexpected(*relax->open_error);
    if (relax->build_fault) base::fault(*relax->build_fault);
    return Opened<RelaxEngine>{std::make_unique<FakeRelax>(relax), std::string(kFakeAdapter), tier};
  };
  engines.start_thread = std::move(starter);
  return engines;
}

ThreadStarter failing_starter(std::string why) {
  return [why](std::string_view,
               std::move_only_function<void()>) -> std::expected<std::thread, std::string> {
    // Every start is refused with why, so a spawn fails before any engine is opened.
    return std::unexpected(why);
  };
}

}  // namespace yarn_sim_plugin::fakes
