#pragma once
// Internal: running blocking work (file reads and writes) off the page server's thread.

#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/fault.hpp"
#include "desktop/oneshot.hpp"
#include "desktop/task.hpp"

namespace shell::server {

// Runs `fn` (which must not throw) on the blocking pool and resumes the awaiting task with its
// result; the awaiting thread goes on serving meanwhile. A fault when the job is dropped unrun
// (the pool stopped) or `fn` threw. Inside a coroutine, pass a named lambda (see desktop/task.hpp).
template <class F>
desktop::Task<std::invoke_result_t<F&>> run_blocking(boost::asio::thread_pool::executor_type pool, F fn) {
  using Out = std::invoke_result_t<F&>;
  auto channel = desktop::oneshot<Out>();
  desktop::OneShotReceiver<Out> receiver = std::move(channel.second);
  auto job = [sender = std::move(channel.first), fn = std::move(fn)]() mutable {
    try {
      sender.send(fn());
    } catch (...) {
      // The sender goes unsent: the awaiting task learns it below.
    }
  };
  boost::asio::post(pool, std::move(job));
  auto received = co_await receiver.receive();
  if (!received) base::fault("a blocking job of the page server did not finish");
  co_return std::move(*received);
}

}  // namespace shell::server
