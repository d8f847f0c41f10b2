#pragma once
// The receiving end of a one-shot channel.

#include <expected>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/fault.hpp"
#include "desktop/detail/oneshot_state.hpp"
#include "desktop/oneshot_closed.hpp"
#include "desktop/task.hpp"

namespace desktop {

// Move-only. Awaited once from a coroutine, without blocking a thread.
template <class T>
class OneShotReceiver {
 public:
  using Result = std::expected<T, OneShotClosed>;

  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : link_(std::move(state)) {}

  // The sent value, or OneShotClosed when the sender was dropped without sending. Consumes the
  // receiver; a second call is a fault. The returned task may be awaited on any executor;
  // dropping it unawaited drops the receiver.
  Task<Result> receive() {
    if (!link_.state) base::fault("a one-shot receiver was used twice");
    // Not a coroutine itself: the receiving side moves into the operation at once.
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result)>(
        Initiate{std::move(link_)}, boost::asio::use_awaitable);
  }

 private:
  // Owns the receiving side; when it goes (never awaited, or completed, or its waiting coroutine
  // destroyed) a later send reports that nobody took the value.
  struct Link {
    std::shared_ptr<detail::OneShotState<T>> state;
    explicit Link(std::shared_ptr<detail::OneShotState<T>> s) : state(std::move(s)) {}
    Link(Link&& other) noexcept = default;
    Link& operator=(Link&& other) noexcept {
      if (this != &other) {
        drop();
        state = std::move(other.state);
      }
      return *this;
    }
    ~Link() { drop(); }
    void drop() {
      if (state) std::exchange(state, nullptr)->drop_receiver();
    }
  };

  struct Initiate {
    Link link;
    template <class Handler>
    void operator()(Handler handler) {
      auto state = link.state;
      state->await(std::move(handler), std::move(link));
    }
  };

  Link link_;
};

}  // namespace desktop
