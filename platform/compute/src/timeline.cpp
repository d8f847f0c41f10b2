/*
 * Turns recorded command buffers and the device's pending queue writes into single Vulkan
 * submissions, and later retires those submissions once their fences signal. submit_locked checks
 * the work, takes a command context, records and submits it, then gives the submission the next
 * index and records in the in-flight list what it uses and keeps alive. poll and wait_for both go
 * through settle. settle may first flush pending writes, then waits on fences up to an index and
 * retires finished submissions oldest first. Retiring recycles contexts and staging memory and
 * drops garbage up to the completed index. settle then collects the mappings that became ready.
 * All of this runs under core.mutex; the retired submissions' kept objects are released, and map
 * callbacks run, after the lock is let go.
 */
#include "timeline.hpp"

#include "buffer_impl.hpp"
#include "encoder_impl.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

#include <exception>
#include <optional>

namespace compute::detail {
namespace {

// Reuses the most recently freed context when there is one. Otherwise it builds a transient pool
// with one primary command buffer and an unsignalled fence, so a new context's fence signals only
// after its own submission. A failing Vulkan call faults through vk_check; the handles already
// wrapped in owners are destroyed with the unfinished context.
std::unique_ptr<CommandContext> take_context(DeviceCore& core) {
  if (!core.free_contexts.empty()) {
    auto context = std::move(core.free_contexts.back());
    core.free_contexts.pop_back();
    return context;
  }
  auto context = std::make_unique<CommandContext>();
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // The pool is never freed buffer by buffer: retire_locked resets the whole pool before the
  // context goes back to free_contexts.
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = core.queue_family;
  VkCommandPool pool = VK_NULL_HANDLE;
  vk_check(vkCreateCommandPool(core.device, &pool_info, nullptr, &pool), "vkCreateCommandPool");
  context->pool = VkCommandPoolObject(core.device, pool);
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  vk_check(vkAllocateCommandBuffers(core.device, &alloc, &context->cmd),
           "vkAllocateCommandBuffers");
  VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence = VK_NULL_HANDLE;
  vk_check(vkCreateFence(core.device, &fence_info, nullptr, &fence), "vkCreateFence");
  context->fence = VkFenceObject(core.device, fence);
  return context;
}

// Runs under core.mutex. submit_locked calls it for every item before recording anything, so a
// fault in any one item leaves the queue, the indices and all the work untouched. Buffers reached
// through bind groups are checked as well as the ones used directly.
void check_work_locked(const DeviceCore& core, const CommandBufferImpl& work) {
  if (work.core.get() != &core)
    base::fault(fmt::format("command buffer \"{}\" belongs to another device", work.label));
  if (work.submitted)
    base::fault(fmt::format("command buffer \"{}\" was submitted before", work.label));
  for (const auto& buffer : work.used.buffers) check_usable_locked(*buffer, work.label);
  for (const auto& group : work.used.groups)
    for (const auto& buffer : group->buffers) check_usable_locked(*buffer, work.label);
}

// The leading full barrier orders everything here after the earlier submissions on the queue.
// Pending queue writes come next, so every command buffer sees them. Each command buffer is
// preceded by another full barrier, so it sees the one before it. The final host-read barrier
// makes the GPU's writes visible to the host once the fence has been waited on.
void record_submission(DeviceCore& core, VkCommandBuffer cmd,
                       const std::vector<std::shared_ptr<CommandBufferImpl>>& work) {
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk_check(vkBeginCommandBuffer(cmd, &begin), "vkBeginCommandBuffer");
  record_full_barrier(cmd);
  // This runs even when `work` is empty, which is how settle flushes queue writes alone.
  record_commands(cmd, core.pending.commands);
  for (const auto& w : work) {
    record_full_barrier(cmd);
    record_commands(cmd, w->commands);
  }
  record_host_read_barrier(cmd);
  vk_check(vkEndCommandBuffer(cmd), "vkEndCommandBuffer");
}

// Marks everything the submission uses and moves it into the in-flight record.
void track(DeviceCore& core, Submission& s,
           const std::vector<std::shared_ptr<CommandBufferImpl>>& work) {
  for (auto& b : core.pending.buffers) {
    b->last_use = s.index;
    s.keep_alive.push_back(std::move(b));
  }
  // Marking the buffer submitted makes a second submit fault in check_work_locked. After its
  // buffers are stamped, its keep-alive objects and the command buffer itself move into the
  // submission, and its commands and usage record are emptied, so they are held only through
  // s.keep_alive until retirement.
  for (const auto& w : work) {
    w->submitted = true;
    for (const auto& b : w->used.buffers) b->last_use = s.index;
    for (const auto& g : w->used.groups)
      for (const auto& b : g->buffers) b->last_use = s.index;
    auto& keep = w->used.keep_alive;
    s.keep_alive.insert(s.keep_alive.end(), std::make_move_iterator(keep.begin()),
                        std::make_move_iterator(keep.end()));
    // `w` is a const reference, so this copies the shared pointer and the caller's handle stays
    // valid.
    s.keep_alive.push_back(w);
    w->commands.clear();
    w->used = {};
  }
  core.pending = {};
}

// Must be called with core.mutex held. The index is taken only after vkQueueSubmit succeeds; with
// core.submitted at 4, this submission becomes 5 and 5 is returned. If the submit call faults,
// core.submitted does not change and nothing is tracked.
SubmissionIndex submit_locked(DeviceCore& core,
                              const std::vector<std::shared_ptr<CommandBufferImpl>>& work) {
  for (const auto& w : work) check_work_locked(core, *w);
  // Pending writes are checked when made; a buffer destroyed since keeps its memory until this
  // submission ends (its last use was set to it).
  Submission s;
  s.context = take_context(core);
  record_submission(core, s.context->cmd, work);
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  info.commandBufferCount = 1;
  info.pCommandBuffers = &s.context->cmd;
  vk_check(vkQueueSubmit(core.queue, 1, &info, s.context->fence.get()), "vkQueueSubmit");
  s.index = ++core.submitted;
  // The staging memory used by this submission's uploads is recycled only when the submission
  // retires.
  s.staging = core.belt.take_used();
  track(core, s, work);
  // in_flight stays in submission order with the oldest at the front; both retire_locked and
  // wait_through_locked rely on that order.
  core.in_flight.push_back(std::move(s));
  return core.submitted;
}

// Ends the submissions whose fences have signalled, oldest first; moves what they kept alive
// into `done` so that the caller can release it outside the lock.
std::expected<void, Error> retire_locked(DeviceCore& core, std::vector<Submission>& done) {
  // Retirement stops at the first fence that has not signalled, even if later ones have. So
  // core.completed only moves forward, and every index up to it has ended. A fence error other
  // than VK_NOT_READY returns an Error and leaves that submission and the ones after it in flight.
  while (!core.in_flight.empty()) {
    auto& s = core.in_flight.front();
    const VkResult r = vkGetFenceStatus(core.device, s.context->fence.get());
    if (r == VK_NOT_READY) break;
    if (r != VK_SUCCESS)
      return std::unexpected(
          Error{fmt::format("reading a GPU fence failed ({})", vk_result_text(r))});
    const VkFence fence = s.context->fence.get();
    // The fence must be unsignalled again and the pool emptied before take_context hands this
    // context to another submission.
    vk_check(vkResetFences(core.device, 1, &fence), "vkResetFences");
    vk_check(vkResetCommandPool(core.device, s.context->pool.get(), 0), "vkResetCommandPool");
    core.completed = s.index;
    core.free_contexts.push_back(std::move(s.context));
    core.belt.recycle(std::move(s.staging));
    // With its context and staging moved out, `s` still holds its keep-alive list; the caller
    // decides when those objects are destroyed.
    done.push_back(std::move(s));
    core.in_flight.pop_front();
  }
  // Garbage entries are keyed by the submission index that last used them. With completed at 5,
  // entries keyed 3 and 5 are erased and an entry keyed 6 stays.
  std::erase_if(core.garbage, [&](const auto& g) { return g.first <= core.completed; });
  return {};
}

// Waits for the fences of every submission in flight up to and including `last`: all of them
// signalled, the retirement that follows ends each of them.
std::expected<void, Error> wait_through_locked(DeviceCore& core, SubmissionIndex last) {
  // in_flight is ordered, so the loop stops at the first index past `last`. With 3, 4 and 5 in
  // flight and `last` 4, it waits on the fences of 3 and 4. If `last` is 0 or already retired, no
  // fence is collected and nothing waits.
  std::vector<VkFence> fences;
  for (const auto& s : core.in_flight) {
    if (s.index > last) break;
    fences.push_back(s.context->fence.get());
  }
  if (fences.empty()) return {};
  // This waits for all of the fences with no timeout while core.mutex is held, so other threads
  // needing the mutex block until it returns.
  const VkResult r = vkWaitForFences(core.device, static_cast<std::uint32_t>(fences.size()),
                                     fences.data(), VK_TRUE, UINT64_MAX);
  if (r != VK_SUCCESS)
    return std::unexpected(
        Error{fmt::format("waiting for the GPU failed ({})", vk_result_text(r))});
  return {};
}

// Takes the mappings that can be reported now and sets their buffers' states.
std::vector<PendingMap> take_ready_maps_locked(DeviceCore& core) {
  // A mapping becomes ready when it carries a failure or when the submission it waits for
  // (`after`) has completed. With after 6 and completed 5, it stays in core.maps. A failed mapping
  // leaves the buffer Unmapped and a successful one makes it Mapped; an aborted one keeps its
  // current map_state.
  std::vector<PendingMap> ready;
  std::erase_if(core.maps, [&](PendingMap& m) {
    if (!m.failure && m.after > core.completed) return false;
    if (!m.aborted) m.buffer->map_state = m.failure ? MapState::Unmapped : MapState::Mapped;
    ready.push_back(std::move(m));
    return true;
  });
  return ready;
}

// Every callback runs even when one throws; the first fault is passed on afterwards.
void run_callbacks(std::vector<PendingMap>& ready) {
  // Callbacks run in the order the mappings were taken. A failure is passed to the callback as the
  // error value, not thrown. Only the first exception survives, and later ones are dropped.
  std::exception_ptr first;
  for (auto& m : ready) {
    try {
      if (m.failure)
        m.callback(std::unexpected(*m.failure));
      else
        m.callback({});
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Waits for submission `last` (every submission when none; no wait for 0 or an index not yet
// submitted), retires what has ended and runs the callbacks of the mappings that became ready;
// pending queue writes are submitted first when `flush`.
std::expected<PollStatus, Error> settle(DeviceCore& core, std::optional<SubmissionIndex> last,
                                        bool flush) {
  // An injected poll failure returns before the lock is taken, leaving every submission and
  // mapping as it was.
  if (auto failure = core.environment->poll_failure()) return std::unexpected(Error{*failure});
  std::vector<Submission> done;
  std::vector<PendingMap> ready;
  PollStatus status = PollStatus::QueueEmpty;
  {
    std::lock_guard lock(core.mutex);
    // An empty work list submits only the pending writes. The check on pending means an idle poll
    // creates no submission.
    if (flush && !core.pending.empty()) submit_locked(core, {});
    // No `last` waits through core.submitted, that is, everything. With submitted 5, `last` 3
    // waits through 3, while `last` 9 becomes 0 and waits for nothing. Retirement below still ends
    // whatever has already finished.
    const SubmissionIndex through = !last ? core.submitted : *last <= core.submitted ? *last : 0;
    if (auto waited = wait_through_locked(core, through); !waited)
      return std::unexpected(waited.error());
    if (auto retired = retire_locked(core, done); !retired) return std::unexpected(retired.error());
    ready = take_ready_maps_locked(core);
    // The status is taken after retirement, so WorkRemaining means some submission's fence had
    // still not signalled.
    if (!core.in_flight.empty()) status = PollStatus::WorkRemaining;
  }
  // The retired submissions' kept objects are destroyed here, with no lock held and before any
  // callback runs.
  done.clear();
  // core.mutex is no longer held, so a callback can call submit, poll or map_async without
  // deadlocking on the non-recursive mutex. A rethrown callback fault leaves this function after
  // every callback has run.
  run_callbacks(ready);
  return status;
}

}  // namespace

// After submitting, whatever has already finished is retired without waiting, so the in-flight
// list shrinks even without polls. A fence read error becomes a fault here. Map callbacks never
// run from submit; only settle runs them.
SubmissionIndex submit(DeviceCore& core,
                       const std::vector<std::shared_ptr<CommandBufferImpl>>& work) {
  std::vector<Submission> done;
  SubmissionIndex index = 0;
  {
    std::lock_guard lock(core.mutex);
    index = submit_locked(core, work);
    if (auto retired = retire_locked(core, done); !retired) base::fault(retired.error().message);
  }
  return index;
}

// PollType::Wait waits for every submission; any other type passes 0, which only retires what has
// finished. Pending queue writes are flushed in both cases.
std::expected<PollStatus, Error> poll(DeviceCore& core, PollType type) {
  return settle(core, type == PollType::Wait ? std::nullopt : std::optional<SubmissionIndex>(0),
                true);
}

// The flush is off, so pending queue writes stay pending. Index 0, a retired index or one beyond
// core.submitted waits for nothing.
std::expected<PollStatus, Error> wait_for(DeviceCore& core, SubmissionIndex index) {
  return settle(core, index, false);
}

}  // namespace compute::detail
