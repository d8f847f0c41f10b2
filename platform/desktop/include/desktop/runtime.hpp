#pragma once
// The asynchronous runtime: a thread pool for command tasks and a separate pool for blocking work.

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "desktop/blocking_job.hpp"
#include "desktop/task.hpp"

namespace desktop {

struct RuntimeOptions {
  std::size_t task_threads = 0;      // 0: one per hardware thread
  std::size_t blocking_threads = 8;  // blocking work beyond this many waits for a free thread
};

// Shut down (explicitly or by the destructor) every thread is joined; tasks that have not finished
// are destroyed, their coroutine frames unwound, and nothing runs afterwards.
class Runtime {
  struct Token {};

 public:
  // Starts the threads. Error: they could not be started. Any thread.
  static std::expected<std::shared_ptr<Runtime>, std::string> start(RuntimeOptions options = {});

  Runtime(Token, RuntimeOptions options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down. Must not run on one of the runtime's own threads (a fault).
  ~Runtime();

  // Starts `task` on the task pool, detached: nobody waits for it. A fault that escapes it is
  // printed on standard error and ends that task only. False, with the task dropped unstarted,
  // once the runtime has shut down. Any thread.
  bool spawn(Task<void> task);

  // Runs `fn` on the blocking pool and resumes the awaiting task with its result; no task thread
  // waits meanwhile. Error: the text of a fault that `fn` raised ("the blocking task failed: ..."),
  // or kBlockingCancelledText. Await it from a task of any executor. Inside a coroutine, pass a
  // named lambda (see task.hpp), never one written in the co_await expression.
  template <class F>
  Task<std::expected<std::invoke_result_t<F&>, std::string>> run_blocking(F fn);

  // The task pool's executor (for timers and the like). Valid until shutdown; a fault after it.
  boost::asio::any_io_executor executor() const;

  // True on one of this runtime's threads.
  bool on_runtime_thread() const;

  // Stops both pools, joins every thread, then destroys the tasks still pending. Idempotent; a
  // concurrent caller waits until it is done. Not on the runtime's own threads (a fault).
  void shutdown();

 private:
  bool post_blocking(std::move_only_function<void()> job);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class F>
Task<std::expected<std::invoke_result_t<F&>, std::string>> Runtime::run_blocking(F fn) {
  // Refused after shutdown: post_blocking drops the job unrun.
  auto post = [this](std::move_only_function<void()> job) { post_blocking(std::move(job)); };
  return run_posted(std::move(post), std::move(fn));
}

}  // namespace desktop
