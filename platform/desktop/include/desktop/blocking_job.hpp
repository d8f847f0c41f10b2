#pragma once
// Blocking work handed to another pool's queue, its result awaited over a oneshot channel so that
// no task thread waits meanwhile. The runtime's blocking pool and the page server's pool both use
// it.

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "desktop/oneshot.hpp"
#include "desktop/task.hpp"

namespace desktop {

// Error text of a blocking job that never ran because its pool shut down first.
inline constexpr std::string_view kBlockingCancelledText =
    "the blocking task was cancelled: the runtime has shut down";

namespace detail {
std::string blocking_fault_text(std::exception_ptr fault);

template <class Out, class F>
Out invoke_blocking(F& fn) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      std::invoke(fn);
      return Out{};
    } else {
      return Out(std::invoke(fn));
    }
  } catch (...) {
    return Out(std::unexpect, blocking_fault_text(std::current_exception()));
  }
}
}  // namespace detail

// Calls `post` once with a move-only job that runs `fn`, and resumes the awaiting task with fn's
// result. `post` queues the job on its pool or drops it unrun (the pool is shut). Error: the text
// of a fault that `fn` raised ("the blocking task failed: ..."), or kBlockingCancelledText when
// the job was dropped unrun. Await it from a task of any executor; inside a coroutine, pass named
// lambdas (see task.hpp).
template <class Post, class F>
Task<std::expected<std::invoke_result_t<F&>, std::string>> run_posted(Post post, F fn) {
  using Out = std::expected<std::invoke_result_t<F&>, std::string>;
  auto channel = oneshot<Out>();
  OneShotReceiver<Out> receiver = std::move(channel.second);
  // Dropped unrun: the job and its sender are destroyed, closing the channel.
  post([sender = std::move(channel.first), fn = std::move(fn)]() mutable {
    sender.send(detail::invoke_blocking<Out>(fn));
  });
  auto received = co_await receiver.receive();
  if (!received) co_return Out(std::unexpect, std::string(kBlockingCancelledText));
  co_return std::move(*received);
}

}  // namespace desktop
