// The step encoder: lazy compute passes over a command sink.
#include "sim_recorder.hpp"

#include "base/fault.hpp"

namespace yarn_sim::sim {

// Each encoder begins at construction, so one StepEncoder spans one begin_encoder through to its
// submit.
StepEncoder::StepEncoder(CommandSink& sink, std::string_view label) : sink_(sink) {
  sink_.begin_encoder(label);
}

void StepEncoder::dispatch(Kernel kernel, std::initializer_list<Group> groups,
                           std::uint32_t workgroups) {
  // The check comes before the zero test, so even an empty dispatch faults after submission.
  base::ensure(!submitted_, "dispatch recorded on a submitted step encoder");
  // Returning before a pass is opened means a run of empty dispatches leaves no empty pass.
  if (workgroups == 0) return;
  if (!pass_open_) {
    sink_.begin_pass("");
    pass_open_ = true;
  }
  sink_.dispatch(kernel, std::span<const Group>(groups.begin(), groups.size()), workgroups);
}

// There is no zero test: the count is read on the device, so the dispatch is always recorded.
void StepEncoder::dispatch_indirect(Kernel kernel, std::initializer_list<Group> groups) {
  base::ensure(!submitted_, "dispatch recorded on a submitted step encoder");
  if (!pass_open_) {
    sink_.begin_pass("");
    pass_open_ = true;
  }
  sink_.dispatch_indirect(kernel, std::span<const Group>(groups.begin(), groups.size()));
}

void StepEncoder::copy(Buf source, Buf destination, std::uint64_t bytes) {
  base::ensure(!submitted_, "copy recorded on a submitted step encoder");
  // The pass is ended first, since the sink copies only with no pass open; the next dispatch opens
  // a new one.
  end_pass();
  sink_.copy(source, destination, bytes);
}

void StepEncoder::end_pass() {
  if (!pass_open_) return;
  sink_.end_pass();
  pass_open_ = false;
}

void StepEncoder::submit() {
  base::ensure(!submitted_, "step encoder submitted twice");
  end_pass();
  sink_.submit();
  submitted_ = true;
}

}  // namespace yarn_sim::sim
