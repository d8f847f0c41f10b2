#pragma once
// The command sink over the compute layer: ids resolve to the simulation's objects, writes go
// through the queue's ordered writes, encoders are submitted one by one and the sink keeps the
// indices of those that may still be running. Owning thread.

#include <optional>

#include <compute/compute.hpp>

#include "sim_buffers.hpp"
#include "sim_objects.hpp"
#include "sim_recorder.hpp"
#include "sim_render.hpp"
#include "sim_window.hpp"

namespace yarn_sim::sim {

class GpuSink final : public CommandSink {
 public:
  // `render` may be null (no render vertex data configured). Everything referenced must
  // outlive the sink.
  GpuSink(const compute::Device& device, const compute::Queue& queue, const Buffers& buffers,
          const Objects& objects, const RenderVertData* render);

  void write(Buf buffer, std::span<const std::byte> bytes) override;
  void begin_encoder(std::string_view label) override;
  void begin_pass(std::string_view label) override;
  void dispatch(Kernel kernel, std::span<const Group> groups, std::uint32_t workgroups) override;
  void write_indirect(std::uint32_t workgroups) override;
  void dispatch_indirect(Kernel kernel, std::span<const Group> groups) override;
  void end_pass() override;
  void copy(Buf source, Buf destination, std::uint64_t bytes) override;
  void submit() override;
  void wait_until_in_flight(std::uint32_t at_most) override;

  // The object of an id; fault for one of the render vertex data when none is configured.
  const compute::Buffer& buffer(Buf id) const;
  const compute::ComputePipeline& pipeline(Kernel id) const;
  const compute::BindGroup& group(Group id) const;
  // The workgroup counts that indirect dispatches read.
  const compute::Buffer& indirect_args() const { return buffers_.refit_args; }

 private:
  void bind(Kernel kernel, std::span<const Group> groups);
  const RenderVertData& render() const;

  const compute::Device& device_;
  const compute::Queue& queue_;
  const Buffers& buffers_;
  const Objects& objects_;
  const RenderVertData* render_;
  compute::CommandEncoder encoder_;
  std::optional<compute::ComputePass> pass_;
  SubmissionWindow submitted_;
};

}  // namespace yarn_sim::sim
