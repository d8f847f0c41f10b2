// The simulation engine over YarnSim on a simulation device of its own.

#include <optional>

#include "apply_op.hpp"
#include "base/fault.hpp"
#include "engine_gpu.hpp"
#include "wire_created.hpp"
#include "yarn_sim/sim.hpp"

namespace yarn_sim_plugin {
namespace {

using yarn_sim::SimError;

class YarnSimEngine final : public SimEngine {
 public:
  explicit YarnSimEngine(yarn_sim::YarnSim sim) : sim_(std::move(sim)) {}

  std::uint32_t vertex_count() const override { return sim_->n_verts(); }
  std::uint32_t segment_count() const override { return sim_->n_segs(); }
  std::vector<float> rest_lengths() const override {
    return {sim_->rest_lengths().begin(), sim_->rest_lengths().end()};
  }

  void watch(std::stop_token stop) override { stop_ = std::move(stop); }
  yarn_sim::ChunkStats step(std::uint32_t chunk) override { return live().step(chunk, stop_); }

  FrameSource frame_source() override {
    if (live().has_render_vert_data()) return {sim_->render_vert_data(), {}, {}};
    positions_ = sim_->positions();
    return {std::nullopt, positions_, sim_->orientations()};
  }

  // A failed read is a fault of the simulation's own; both never answer an error.
  std::expected<std::vector<float>, SimError> readback_positions() override {
    return live().readback_positions();
  }
  std::expected<std::vector<float>, SimError> readback_orientations() override {
    return live().readback_orientations();
  }

  std::expected<void, SimError> apply(const Op& op) override { return apply_op(live(), op); }

  void destroy() override {
    yarn_sim::YarnSim::destroy(std::move(live()));
    sim_.reset();
  }

 private:
  yarn_sim::YarnSim& live() {
    if (!sim_) base::fault("the simulation was used after it was destroyed");
    return *sim_;
  }

  std::optional<yarn_sim::YarnSim> sim_;
  std::vector<float> positions_;  // x, y, z per vertex of the last frame
  std::stop_token stop_;
};

}  // namespace

std::expected<Opened<SimEngine>, SimError> open_gpu_sim(yarn_sim::SimMemoryTier tier,
                                                        yarn_sim::YarnSimInit init) {
  auto device = yarn_sim::request_sim_device_async(tier);
  if (!device) return std::unexpected(std::move(device.error()));
  const auto granted = device->tier;
  // A refused construction is a fault carrying its message: the worker ends by it.
  auto sim =
      yarn_sim::YarnSim::new_(std::move(device->device), std::move(device->queue), granted, init);
  std::string adapter = adapter_text(device->info.name, compute::to_text(device->info.backend));
  return Opened<SimEngine>{std::make_unique<YarnSimEngine>(std::move(sim)), std::move(adapter),
                           granted};
}

}  // namespace yarn_sim_plugin
