#pragma once
// The queue timeline: submissions, their retirement, deferred frees and mapping callbacks.

#include "device_core.hpp"

#include <expected>
#include <vector>

namespace compute::detail {

struct CommandBufferImpl;

// Records pending writes and the command buffers into one Vulkan submission. Faults on a
// command buffer submitted before or made on another device, or a buffer unusable by the work.
SubmissionIndex submit(DeviceCore& core,
                       const std::vector<std::shared_ptr<CommandBufferImpl>>& work);

// Device::poll.
std::expected<PollStatus, Error> poll(DeviceCore& core, PollType type);

// Device::wait_for.
std::expected<PollStatus, Error> wait_for(DeviceCore& core, SubmissionIndex index);

}  // namespace compute::detail
