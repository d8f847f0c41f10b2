#pragma once
// An event loop run by a fixed set of named threads: the building block of the runtime's pools.

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace desktop::detail {

class ContextPool {
 public:
  // `name` names the threads (at most 15 characters); `owner` is what on_owner_thread compares.
  ContextPool(std::string name, const void* owner);
  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;
  ~ContextPool();

  // Starts `count` threads (at least one). Throws std::system_error when a thread cannot start;
  // the ones already started keep running until stop_and_join.
  void start(std::size_t count);
  // Valid until destroy.
  boost::asio::io_context& context() { return *context_; }
  // Stops the loop and joins every thread; queued handlers stay queued.
  void stop_and_join();
  // Destroys the loop: handlers never run, suspended coroutines are unwound. After stop_and_join.
  void destroy();

  // True on a thread of any pool with this owner.
  static bool on_owner_thread(const void* owner);

 private:
  void run_thread();

  std::string name_;
  const void* owner_;
  std::optional<boost::asio::io_context> context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace desktop::detail
