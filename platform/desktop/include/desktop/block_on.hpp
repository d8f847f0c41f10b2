#pragma once
// Running a task to its end on the calling thread.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/fault.hpp"
#include "desktop/task.hpp"

namespace desktop {

namespace detail {
template <class T>
Task<void> store_result(Task<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}
inline Task<void> store_done(Task<void> task, bool& done) {
  co_await std::move(task);
  done = true;
}
}  // namespace detail

// Runs `task` on a private event loop on the calling thread and returns its result, rethrowing a
// fault that escapes it. The thread blocks until the task ends, also while the task waits for
// other threads (one-shot values, blocking work of a Runtime). Never call it on a runtime thread
// that other tasks need.
template <class T>
T block_on(Task<T> task) {
  std::exception_ptr fault;
  auto record = [&fault](std::exception_ptr e) { fault = e; };
  if constexpr (std::is_void_v<T>) {
    bool done = false;
    boost::asio::io_context context;  // after `done`: a frame it destroys may still refer to it
    boost::asio::co_spawn(context, detail::store_done(std::move(task), done), record);
    context.run();
    if (fault) std::rethrow_exception(fault);
    if (!done) base::fault("a task run by block_on stopped without finishing");
  } else {
    std::optional<T> result;
    boost::asio::io_context context;
    boost::asio::co_spawn(context, detail::store_result(std::move(task), result), record);
    context.run();
    if (fault) std::rethrow_exception(fault);
    if (!result) base::fault("a task run by block_on stopped without finishing");
    return std::move(*result);
  }
}

}  // namespace desktop
