// Waiting for all but the newest few submissions of a sink.
#include "sim_window.hpp"

#include "gpu.hpp"

namespace yarn_sim::sim {

void SubmissionWindow::shrink_to(const compute::Device& device, std::size_t at_most) {
  if (running_.size() <= at_most) return;
  const auto ended = running_.end() - static_cast<std::ptrdiff_t>(at_most);
  gpu::wait_for(device, *(ended - 1));
  running_.erase(running_.begin(), ended);
}

}  // namespace yarn_sim::sim
