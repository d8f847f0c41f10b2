#pragma once
// Internal: the state shared by a one-shot sender and its receiver.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include "desktop/detail/wait_hub.hpp"
#include "desktop/oneshot_closed.hpp"

namespace desktop::detail {

template <class T>
class OneShotState : public std::enable_shared_from_this<OneShotState<T>> {
 public:
  using Result = std::expected<T, OneShotClosed>;

  // Stores the value and wakes the receiver; false (value dropped) when the receiver is gone.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    if (receiver_gone_) return false;
    value_.emplace(std::move(value));
    close(lock);
    return true;
  }

  // The sender is gone: a receiver that has no value yet learns that it never will.
  void drop_sender() {
    std::unique_lock lock(mutex_);
    close(lock);
  }

  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
  }

  // The value, or OneShotClosed once it has been taken or was never sent.
  Result take() {
    std::lock_guard lock(mutex_);
    if (!value_) return std::unexpected(OneShotClosed{});
    Result result(std::move(*value_));
    value_.reset();
    return result;
  }

  // Completes `handler` (on its own executor) with the value or OneShotClosed once the sender has
  // sent or gone. `link` (the receiving side) travels with the handler, so the receiver counts as
  // present exactly while someone waits. Called on the waiting coroutine's thread.
  template <class Handler, class Link>
  void await(Handler handler, Link link) {
    auto executor = boost::asio::get_associated_executor(handler);
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock();
      boost::asio::post(
          executor, [h = std::move(handler), link = std::move(link),
                     self = this->shared_from_this()]() mutable { std::move(h)(self->take()); });
      return;
    }
    auto hub = wait_hub_for(executor);
    // The tracked executor keeps a loop that runs until out of work (block_on) running meanwhile.
    auto tracked = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
    auto ticket = hub->add([h = std::move(handler), link = std::move(link), tracked,
                            self = this->shared_from_this()]() mutable {
      boost::asio::post(tracked, [h = std::move(h), link = std::move(link), self]() mutable {
        std::move(h)(self->take());
      });
    });
    if (ticket) {
      hub_ = std::move(hub);
      ticket_ = *ticket;
    }
  }

 private:
  void close(std::unique_lock<std::mutex>& lock) {
    closed_ = true;
    auto hub = std::move(hub_);
    const auto ticket = ticket_;
    lock.unlock();
    if (hub) hub->fire(ticket);
  }

  std::mutex mutex_;  // guards every member below
  std::optional<T> value_;
  bool closed_ = false;         // sent, or the sender is gone
  bool receiver_gone_ = false;  // nobody will take the value
  std::shared_ptr<WaitHub> hub_;
  std::uint64_t ticket_ = 0;
};

}  // namespace desktop::detail
