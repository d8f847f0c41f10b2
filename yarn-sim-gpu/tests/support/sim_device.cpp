/*
 * Opens a default-tier simulation device with the given GPU options, faulting with the error
 * message when none can be opened.
 */
#include "support/sim_device.hpp"

#include <fmt/format.h>

#include "base/fault.hpp"

namespace yarn_sim::test_support {

SimDevice open_sim_device(const SimGpuOptions& gpu) {
  auto opened = request_sim_device_async(SimMemoryTier::Default, gpu);
  if (!opened) base::fault(fmt::format("no simulation device: {}", opened.error().message));
  return std::move(*opened);
}

}  // namespace yarn_sim::test_support
