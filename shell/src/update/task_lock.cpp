#include "update/task_lock.hpp"

namespace shell::update {

desktop::Task<TaskLock::Hold> TaskLock::acquire() {
  auto [sender, receiver] = desktop::oneshot<Unit>();
  {
    std::lock_guard lock(mutex_);
    if (!held_) {
      held_ = true;
      co_return Hold(this);
    }
    waiters_.push_back(std::move(sender));
  }
  // The releasing holder hands the lock over by sending; held_ stays true in between.
  auto handed = co_await receiver.receive();
  if (!handed) base::fault("a task lock's waiter was dropped unanswered");
  co_return Hold(this);
}

void TaskLock::release() {
  std::lock_guard lock(mutex_);
  while (!waiters_.empty()) {
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next.send(Unit{})) return;  // false: that waiter's task is gone
  }
  held_ = false;
}

}  // namespace shell::update
