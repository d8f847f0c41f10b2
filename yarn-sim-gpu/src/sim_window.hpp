#pragma once
// The submissions of one sink that may still be running, oldest first, so that a long chunk can
// keep a few sub-steps queued on the device without draining it: the CPU records the next while
// the device runs the last ones. Owning thread.

#include <compute/compute.hpp>

#include <cstddef>
#include <deque>

namespace yarn_sim::sim {

class SubmissionWindow {
 public:
  void add(compute::SubmissionIndex index) { running_.push_back(index); }

  // Waits until at most the newest `at_most` added submissions may still be running: for the
  // one just before them, and so for every earlier one. Fault on a failing wait, as
  // gpu::wait_device.
  void shrink_to(const compute::Device& device, std::size_t at_most);

  // Added submissions not yet known to have ended.
  std::size_t size() const { return running_.size(); }

 private:
  std::deque<compute::SubmissionIndex> running_;
};

}  // namespace yarn_sim::sim
