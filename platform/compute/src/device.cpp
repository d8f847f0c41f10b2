// Device accessors, the queue handle, command encoders and poll.

#include "compute/device.hpp"

#include "access.hpp"
#include "encoder_impl.hpp"
#include "timeline.hpp"

#include <base/fault.hpp>

namespace compute {
namespace {

// Returns the core behind a Device or Queue handle, and faults on an empty handle instead of
// dereferencing null. Every accessor in this file goes through it.
const std::shared_ptr<detail::DeviceCore>& core_of(
    const std::shared_ptr<detail::DeviceOwner>& owner) {
  if (!owner) base::fault("use of an empty compute::Device handle");
  return owner->core;
}

}  // namespace

const std::string& Device::label() const { return core_of(owner_)->label; }
const Limits& Device::limits() const { return core_of(owner_)->limits; }

Queue Device::queue() const {
  // Called only for its check, so that an empty Device faults here and does not yield a Queue that
  // wraps nothing.
  core_of(owner_);
  // The Queue shares the DeviceOwner rather than the core, so it keeps the timeline owner alive
  // just as a Device handle does.
  return detail::Access::wrap_owner<Queue>(owner_);
}

CommandEncoder Device::create_command_encoder(const CommandEncoderDescriptor& descriptor) const {
  auto encoder = std::make_shared<detail::EncoderImpl>();
  // The encoder holds the core, not the owner, so it does not keep the timeline owner alive.
  encoder->core = core_of(owner_);
  encoder->label = descriptor.label;
  return detail::Access::wrap<CommandEncoder>(std::move(encoder));
}

std::expected<PollStatus, Error> Device::poll(PollType type) const {
  return detail::poll(*core_of(owner_), type);
}

std::expected<PollStatus, Error> Device::wait_for(SubmissionIndex index) const {
  return detail::wait_for(*core_of(owner_), index);
}

}  // namespace compute
