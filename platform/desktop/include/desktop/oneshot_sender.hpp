#pragma once
// The sending end of a one-shot channel.

#include <memory>
#include <utility>

#include "base/fault.hpp"
#include "desktop/detail/oneshot_state.hpp"

namespace desktop {

// Move-only. Sends at most one value, from any thread. Dropping it unsent tells the receiver
// (OneShotClosed).
template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}
  OneShotSender(OneShotSender&& other) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { release(); }

  // Hands `value` to the receiver. True when the receiver was still there to take it (it may
  // still drop it unread); false when it was already gone. Sending twice is a fault.
  bool send(T value) {
    if (!state_) base::fault("a one-shot sender was used twice");
    auto state = std::move(state_);
    return state->send(std::move(value));
  }

 private:
  void release() {
    if (state_) std::exchange(state_, nullptr)->drop_sender();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

}  // namespace desktop
