// Compute passes: pipeline and bind group state, checked dispatches, redundant binds skipped.

#include "compute/command.hpp"

#include "access.hpp"
#include "buffer_impl.hpp"
#include "encoder_impl.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

namespace compute {
namespace {

// Three 32-bit workgroup counts.
constexpr std::uint64_t kIndirectBytes = 12;  // x, y, z

detail::EncoderImpl& open_pass(const std::shared_ptr<detail::EncoderImpl>& e,
                               const std::string& label) {
  // Faults after end, after the pass was moved from, or when the encoder's pass flag was cleared.
  if (!e || !e->pass_open) base::fault(fmt::format("compute pass \"{}\" has ended", label));
  return *e;
}

// The pipeline and every bind group its layout expects are set, with fitting layouts.
void validate_state(const detail::EncoderImpl& e, const std::string& label) {
  const auto fail = [&](const std::string& why) {
    base::fault(
        fmt::format("dispatch in compute pass \"{}\" of encoder \"{}\": {}", label, e.label, why));
  };
  if (!e.pass.pipeline) fail("no pipeline is set");
  // Only the group indices the pipeline's layout declares are checked; extra set groups are
  // ignored.
  const auto& groups = detail::Access::impl(e.pass.pipeline->layout)->groups;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto& group = e.pass.groups[i];
    if (!group)
      fail(fmt::format("bind group {} of pipeline \"{}\" is not set", i, e.pass.pipeline->label));
    const auto& want = *detail::Access::impl(groups[i]);
    const auto& have = *detail::Access::impl(group->layout);
    // Compatibility allows a different layout object with the same entries in any order.
    if (!detail::layouts_compatible(want, have))
      fail(fmt::format("bind group \"{}\" at {} has layout \"{}\", pipeline \"{}\" expects \"{}\"",
                       group->label, i, have.label, e.pass.pipeline->label, want.label));
  }
}

// Binds what the Vulkan command buffer does not have bound yet.
void emit_binds(detail::EncoderImpl& e) {
  const auto& pipeline = *e.pass.pipeline;
  const auto& layout = *detail::Access::impl(pipeline.layout);
  // The bound state lives in the encoder, so a pipeline already bound by an earlier pass in the
  // same encoder is not bound again.
  if (e.bound.pipeline != pipeline.pipeline.get()) {
    e.commands.push_back(detail::PipelineCmd{pipeline.pipeline.get()});
    e.bound.pipeline = pipeline.pipeline.get();
  }
  // A new pipeline layout clears the remembered sets, so every group is bound again under it.
  if (e.bound.layout != layout.layout.get()) {
    e.bound.layout = layout.layout.get();
    e.bound.sets = {};
  }
  // Only the indices the layout uses are bound, and a set already bound at an index is skipped.
  for (std::uint32_t i = 0; i < layout.groups.size(); ++i) {
    const VkDescriptorSet set = e.pass.groups[i]->slot.set;
    if (e.bound.sets[i] == set) continue;
    e.commands.push_back(detail::BindCmd{e.bound.layout, i, set});
    e.bound.sets[i] = set;
  }
}

}  // namespace

// Moving the shared_ptr empties other.encoder_, so other's destructor leaves the pass open.
ComputePass::ComputePass(ComputePass&& other) noexcept
    : encoder_(std::move(other.encoder_)), label_(std::move(other.label_)) {}

ComputePass& ComputePass::operator=(ComputePass&& other) noexcept {
  if (this != &other) {
    // Assigning over a live pass closes that pass first.
    if (encoder_) encoder_->pass_open = false;
    encoder_ = std::move(other.encoder_);
    label_ = std::move(other.label_);
  }
  return *this;
}

ComputePass::~ComputePass() {
  // Dropping a pass without end still closes it, so the encoder can accept a new pass.
  if (encoder_) encoder_->pass_open = false;
}

const std::string& ComputePass::label() const { return label_; }

void ComputePass::set_pipeline(const ComputePipeline& pipeline) {
  auto& e = open_pass(encoder_, label_);
  const auto& p = detail::Access::impl(pipeline);
  if (!p || p->core != e.core)
    base::fault(
        fmt::format("compute pass \"{}\": the pipeline is empty or of another device", label_));
  e.pass.pipeline = p;
  // A pipeline change forces validation again on the next dispatch.
  e.pass.validated = false;
  e.used.add(p);
}

void ComputePass::set_bind_group(std::uint32_t index, const BindGroup& group) {
  auto& e = open_pass(encoder_, label_);
  const auto& g = detail::Access::impl(group);
  if (!g || g->core != e.core)
    base::fault(
        fmt::format("compute pass \"{}\": the bind group is empty or of another device", label_));
  if (index >= e.core->enforced.max_bind_groups)
    base::fault(fmt::format("compute pass \"{}\": bind group index {} is above the device's limit",
                            label_, index));
  // Setting the same group at the same index changes nothing, so earlier validation stays in
  // force.
  if (e.pass.groups[index] == g) return;
  e.pass.groups[index] = g;
  e.pass.validated = false;
  e.used.add_group(g);
}

void ComputePass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  auto& e = open_pass(encoder_, label_);
  const auto limit = e.core->enforced.max_compute_workgroups_per_dimension;
  if (x > limit || y > limit || z > limit)
    base::fault(
        fmt::format("dispatch of {} x {} x {} workgroups in compute pass \"{}\" is above "
                    "the device's {} per dimension",
                    x, y, z, label_, limit));
  // An empty dispatch is still checked against the limit, but records nothing and skips
  // validation.
  if (x == 0 || y == 0 || z == 0) return;
  // Validation runs once and then holds until the pipeline or a group changes.
  if (!e.pass.validated) {
    validate_state(e, label_);
    e.pass.validated = true;
  }
  emit_binds(e);
  e.commands.push_back(detail::DispatchCmd{x, y, z});
}

void ComputePass::dispatch_workgroups_indirect(const Buffer& buffer, std::uint64_t offset) {
  auto& e = open_pass(encoder_, label_);
  const auto& b = detail::Access::impl(buffer);
  const auto fail = [&](std::string_view why) {
    base::fault(fmt::format("indirect dispatch in compute pass \"{}\": {}", label_, why));
  };
  if (!b) fail("the buffer handle is empty");
  if (b->core != e.core) fail(fmt::format("buffer \"{}\" belongs to another device", b->label));
  if (!b->usage.contains(BufferUsages::INDIRECT))
    fail(fmt::format("buffer \"{}\" lacks the INDIRECT usage", b->label));
  if (offset % 4 != 0) fail("the offset must be a multiple of 4");
  // This form avoids overflow. For a 16-byte buffer, offset 4 leaves 12 bytes and passes, while
  // offset 8 leaves 8 bytes and fails.
  if (offset > b->size || b->size - offset < kIndirectBytes)
    fail(fmt::format("bytes {} to {} are outside buffer \"{}\" of {} bytes", offset,
                     offset + kIndirectBytes, b->label, b->size));
  if (!e.pass.validated) {
    validate_state(e, label_);
    e.pass.validated = true;
  }
  emit_binds(e);
  // The indirect buffer is tracked directly, since it is not reached through any bind group.
  e.used.add_buffer(b);
  e.commands.push_back(detail::DispatchIndirectCmd{b->vk, offset});
}

void ComputePass::end() {
  auto& e = open_pass(encoder_, label_);
  // Clearing the flag and dropping the encoder makes later calls fault and the destructor do
  // nothing.
  e.pass_open = false;
  encoder_.reset();
}

}  // namespace compute
