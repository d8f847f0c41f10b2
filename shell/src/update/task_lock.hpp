#pragma once
// A lock that tasks hold across their waits: a waiting task is suspended, not a thread.

#include <deque>
#include <memory>
#include <mutex>

#include "desktop/oneshot.hpp"
#include "desktop/task.hpp"

namespace shell::update {

class TaskLock {
 public:
  // Releases the lock (or hands it to the next waiter) when it goes, also when the holding task
  // is destroyed unfinished.
  class Hold {
   public:
    explicit Hold(TaskLock* owner) : owner_(owner) {}
    Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (owner_) owner_->release();
    }

   private:
    TaskLock* owner_;
  };

  // Waits until the lock is free and takes it. The lock must outlive every task that waits for
  // it. A runtime task.
  desktop::Task<Hold> acquire();

 private:
  struct Unit {};
  void release();

  std::mutex mutex_;  // guards held_ and waiters_
  bool held_ = false;
  std::deque<desktop::OneShotSender<Unit>> waiters_;
};

}  // namespace shell::update
