#pragma once
// The worker's message queue: unbounded, first in first out, one sending end (shared through the
// worker's handle) and one receiving end (the worker thread). Sending never waits.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace yarn_sim_plugin {

namespace detail {
template <class T>
struct QueueState {
  std::mutex mutex;  // guards items, sender_gone, receiver_gone
  std::condition_variable arrived;
  std::deque<T> items;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// Move-only. `send` may be called from any number of threads at once.
template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(QueueSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueSender() { close(); }

  // Appends `item`; false, with `item` dropped, once the receiving end is gone. Any thread.
  bool send(T item) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
    }
    state_->arrived.notify_one();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->arrived.notify_one();
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

// Move-only; used by the worker thread alone. Dropping it drops every queued item.
template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) = delete;
  ~QueueReceiver() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock: items may wake their requesters
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    dropped.swap(state_->items);
  }

  // The next item, waiting for one; nullopt once the queue is empty and the sender gone.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait(lock, [this] { return !state_->items.empty() || state_->sender_gone; });
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    return item;
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

// A connected pair. Any thread.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> message_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace yarn_sim_plugin
