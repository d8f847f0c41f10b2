// Recording onto the compute layer.
#include "sim_gpu_sink.hpp"

#include <array>
#include <string>

#include "base/fault.hpp"
#include "gpu.hpp"
#include "sim_bytes.hpp"

namespace yarn_sim::sim {

GpuSink::GpuSink(const compute::Device& device, const compute::Queue& queue, const Buffers& buffers,
                 const Objects& objects, const RenderVertData* render)
    : device_(device), queue_(queue), buffers_(buffers), objects_(objects), render_(render) {}

const RenderVertData& GpuSink::render() const {
  if (render_ == nullptr) base::fault("render vertex data recorded before it was configured");
  return *render_;
}

const compute::Buffer& GpuSink::buffer(Buf id) const {
  return index(id) < kSimBufferCount ? buffers_[id] : render()[id];
}

const compute::ComputePipeline& GpuSink::pipeline(Kernel id) const {
  return id == Kernel::RenderVertData ? render().pipeline : objects_.pipelines[id];
}

const compute::BindGroup& GpuSink::group(Group id) const {
  const bool rendering = id == Group::RenderVertData0 || id == Group::RenderVertData1;
  return rendering ? render()[id] : objects_.groups[id];
}

// Always writes from offset 0 of the buffer and goes through the queue, not the open encoder, so a
// write needs no encoder or pass and is never part of an encoder's commands.
void GpuSink::write(Buf id, std::span<const std::byte> bytes) {
  queue_.write_buffer(buffer(id), 0, bytes);
}

void GpuSink::begin_encoder(std::string_view label) {
  // An empty encoder reads false; submit() resets encoder_ to empty, so only one encoder can be
  // open between a begin_encoder and its submit.
  base::ensure(!encoder_, "a command encoder began before the last was submitted");
  encoder_ = device_.create_command_encoder({std::string(label)});
}

void GpuSink::begin_pass(std::string_view label) {
  // Passes need an open encoder and do not nest; a second begin_pass before end_pass faults here.
  base::ensure(encoder_ && !pass_, "a compute pass began without an encoder or inside a pass");
  pass_ = encoder_.begin_compute_pass({std::string(label)});
}

void GpuSink::bind(Kernel kernel, std::span<const Group> groups) {
  base::ensure(pass_.has_value(), "a dispatch recorded outside a compute pass");
  pass_->set_pipeline(pipeline(kernel));
  // Each group is bound at its position in `groups`, so callers must list them in the order of the
  // pipeline's layouts (index 0, 1, 2...).
  for (std::uint32_t g = 0; g < groups.size(); ++g) pass_->set_bind_group(g, group(groups[g]));
}

void GpuSink::dispatch(Kernel kernel, std::span<const Group> groups, std::uint32_t workgroups) {
  bind(kernel, groups);
  // bind has already checked that a pass is open, so pass_ holds a value here.
  pass_->dispatch_workgroups(workgroups);
}

void GpuSink::write_indirect(std::uint32_t workgroups) {
  // Writes the words (workgroups, 1, 1) into the first 12 bytes of the refit counts buffer; e.g. 5
  // gives 5, 1, 1. The queue write lands before later submissions, not inside the pass being
  // recorded.
  queue_.write_buffer(indirect_args(), 0, u32_bytes(std::array{workgroups, 1u, 1u}));
}

void GpuSink::dispatch_indirect(Kernel kernel, std::span<const Group> groups) {
  bind(kernel, groups);
  // The counts are read from refit_args when the GPU runs the dispatch, so they are whatever
  // write_indirect or the refit kernel last left there.
  pass_->dispatch_workgroups_indirect(indirect_args());
}

void GpuSink::end_pass() {
  base::ensure(pass_.has_value(), "a compute pass ended that was not open");
  // The pass must end before the encoder can copy or finish; resetting pass_ is what lets copy and
  // submit pass their checks.
  pass_->end();
  pass_.reset();
}

void GpuSink::copy(Buf source, Buf destination, std::uint64_t bytes) {
  base::ensure(encoder_ && !pass_, "a copy recorded without an encoder or inside a pass");
  // Copies from offset 0 of the source to offset 0 of the destination; copies are encoder commands
  // and are refused inside a pass.
  encoder_.copy_buffer_to_buffer(buffer(source), 0, buffer(destination), 0, bytes);
}

void GpuSink::submit() {
  base::ensure(encoder_ && !pass_, "a submission without an encoder or inside a pass");
  // finish() closes the encoder's commands; the index that submit returns is kept so
  // wait_until_in_flight can bound how many submissions remain.
  submitted_.add(queue_.submit(encoder_.finish()));
  encoder_ = {};
}

void GpuSink::wait_until_in_flight(std::uint32_t at_most) {
  base::ensure(!encoder_, "a wait with an encoder open");
  // Refused with an encoder open, since its commands are not yet submitted and so cannot be
  // counted; the window uses the device to bring its tracked submissions down to `at_most`.
  submitted_.shrink_to(device_, at_most);
}

}  // namespace yarn_sim::sim
