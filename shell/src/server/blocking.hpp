#pragma once
// Internal: running blocking work (file reads and writes) off the page server's thread.

#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/fault.hpp"
#include "desktop/blocking_job.hpp"
#include "desktop/task.hpp"

namespace shell::server {

// Runs `fn` (which must not throw) on the blocking pool and resumes the awaiting task with its
// result; the awaiting thread goes on serving meanwhile. A fault when the job is dropped unrun
// (the pool stopped) or `fn` threw. Inside a coroutine, pass a named lambda (see desktop/task.hpp).
template <class F>
desktop::Task<std::invoke_result_t<F&>> run_blocking(boost::asio::thread_pool::executor_type pool,
                                                     F fn) {
  auto post = [pool](auto job) { boost::asio::post(pool, std::move(job)); };
  auto ran = co_await desktop::run_posted(std::move(post), std::move(fn));
  if (!ran) base::fault("a blocking job of the page server did not finish");
  co_return std::move(*ran);
}

}  // namespace shell::server
