#include "desktop/runtime.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "base/fault.hpp"
#include "context_pool.hpp"

namespace desktop {
namespace {

std::string fault_text(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

// Keeps the task's first step off the spawning thread, which may hold the runtime's lock.
Task<void> start_later(Task<void> task) {
  co_await boost::asio::post(boost::asio::use_awaitable);
  co_await std::move(task);
}

std::size_t task_thread_count(std::size_t asked) {
  if (asked != 0) return asked;
  const auto hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 2 : hardware;
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(const void* owner) : tasks("rt-task", owner), blocking("rt-blocking", owner) {}

  detail::ContextPool tasks;
  detail::ContextPool blocking;
  std::mutex mutex;  // guards closed; held while handing work to either pool
  bool closed = false;
  std::mutex shutdown_mutex;  // serialises shutdown
};

std::string detail::blocking_fault_text(std::exception_ptr fault) {
  return fmt::format("the blocking task failed: {}", fault_text(fault));
}

std::expected<std::shared_ptr<Runtime>, std::string> Runtime::start(RuntimeOptions options) {
  auto runtime = std::make_shared<Runtime>(Token{}, options);
  try {
    runtime->impl_->tasks.start(task_thread_count(options.task_threads));
    runtime->impl_->blocking.start(options.blocking_threads);
  } catch (const std::system_error& error) {
    runtime->shutdown();
    return std::unexpected(
        fmt::format("the runtime's threads could not be started: {}", error.what()));
  }
  return runtime;
}

Runtime::Runtime(Token, RuntimeOptions) : impl_(std::make_unique<Impl>(this)) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(Task<void> task) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->closed) return false;
  boost::asio::co_spawn(impl_->tasks.context(), start_later(std::move(task)),
                        [](std::exception_ptr fault) {
                          if (fault) fmt::print(stderr, "{}\n", fault_text(fault));
                        });
  return true;
}

bool Runtime::post_blocking(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->closed) {
      boost::asio::post(impl_->blocking.context(), std::move(job));
      return true;
    }
  }
  return false;  // `job` is destroyed here, outside the lock
}

boost::asio::any_io_executor Runtime::executor() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->closed) base::fault("the runtime's executor was asked for after shutdown");
  return impl_->tasks.context().get_executor();
}

bool Runtime::on_runtime_thread() const { return detail::ContextPool::on_owner_thread(this); }

void Runtime::shutdown() {
  std::lock_guard serial(impl_->shutdown_mutex);
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return;
    // A pool thread cannot join itself.
    if (on_runtime_thread())
      base::fault("the runtime cannot shut down from one of its own threads");
    impl_->closed = true;
  }
  // No task runs after this; blocking jobs already running finish, queued ones never start.
  impl_->tasks.stop_and_join();
  impl_->blocking.stop_and_join();
  // Dropping the queued blocking jobs closes their channels, which queues the waiting tasks'
  // completions on the (stopped) task loop; destroying that loop then unwinds every task.
  impl_->blocking.destroy();
  impl_->tasks.destroy();
}

}  // namespace desktop
