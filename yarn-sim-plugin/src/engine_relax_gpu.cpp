// The settle engine over StitchRelax on a simulation device of its own.

#include <optional>

#include "base/fault.hpp"
#include "engine_gpu.hpp"
#include "wire_created.hpp"
#include "yarn_sim/relax.hpp"

namespace yarn_sim_plugin {
namespace {

using yarn_sim::SimError;

// Holds the StitchRelax in an optional so that destroy can empty it; every later call goes through
// live() and faults instead of touching a destroyed settle.
class StitchRelaxEngine final : public RelaxEngine {
 public:
  explicit StitchRelaxEngine(yarn_sim::StitchRelax relax) : relax_(std::move(relax)) {}

  // The token is kept and passed to every later step, so a stop requested after watch lets a
  // running batch give up.
  void watch(std::stop_token stop) override { stop_ = std::move(stop); }
  std::expected<yarn_sim::RelaxStatus, SimError> step(std::uint32_t frames) override {
    return live().step(frames, stop_);
  }
  std::expected<std::vector<float>, SimError> positions() override { return live().positions(); }
  void destroy() override {
    // The settle is moved out to be destroyed, and the optional is then reset, so any later use
    // faults.
    yarn_sim::StitchRelax::destroy(std::move(live()));
    relax_.reset();
  }

 private:
  yarn_sim::StitchRelax& live() {
    if (!relax_) base::fault("the settle was used after it was destroyed");
    return *relax_;
  }

  std::optional<yarn_sim::StitchRelax> relax_;
  std::stop_token stop_;
};

}  // namespace

std::expected<Opened<RelaxEngine>, SimError> open_gpu_relax(yarn_sim::SimMemoryTier tier,
                                                            stitch_relax::ValidNet net) {
  // A refused device is returned before anything is built.
  auto device = yarn_sim::request_sim_device_async(tier);
  if (!device) return std::unexpected(std::move(device.error()));
  // The adapter text and the granted tier, which may differ from the tier asked for, are read
  // before the device and queue are moved into the settle.
  std::string adapter = adapter_text(device->info.name, compute::to_text(device->info.backend));
  const auto granted = device->tier;
  auto relax = yarn_sim::StitchRelax::try_new(std::move(device->device), std::move(device->queue),
                                              granted, net);
  // A refused construction comes back as its SimError rather than as a fault.
  if (!relax) return std::unexpected(std::move(relax.error()));
  return Opened<RelaxEngine>{std::make_unique<StitchRelaxEngine>(std::move(*relax)),
                             std::move(adapter), granted};
}

}  // namespace yarn_sim_plugin
