#include "thread.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/fault.hpp"

namespace yarn_sim_plugin {

std::expected<std::thread, std::string> start_os_thread(std::string_view name,
                                                        std::move_only_function<void()> body) {
  try {
    return std::thread([name = std::string(name), body = std::move(body)]() mutable {
      // Linux keeps at most 15 bytes of a thread's name; ours are shorter.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      body();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
}

std::string panic_text(std::exception_ptr fault) {
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "a panic with no message";
}

namespace {

// A worker, and the graphics driver's threads it started, each took an allocator arena of its
// own; the arena stays with the process and keeps what they freed once they end (with runs side
// by side, up to one arena per thread alive at once). A long design session creates the same
// workers for every settle and simulation, so each worker hands what the arenas keep back to the
// system as it ends, its engine and device released. The trim walks every arena of the process
// (a tenth to a quarter of a second on a large fragmented heap), and whoever joins the worker
// waits for it: a destroy is answered once its worker has ended, trim included.
void release_ended_threads_memory() { malloc_trim(0); }

}  // namespace

std::expected<WorkerThread, std::string> WorkerThread::start(const ThreadStarter& starter,
                                                             std::string_view name,
                                                             std::move_only_function<void()> body) {
  auto outcome = std::make_shared<Outcome>();
  auto guarded = [outcome, body = std::move(body)]() mutable {
    std::optional<std::string> fault;
    try {
      // The body is released inside the try: what it owns goes before the outcome is written.
      auto owned = std::move(body);
      owned();
    } catch (...) {
      fault = panic_text(std::current_exception());
    }
    // On the ending thread, before its end is recorded: the worker has not ended until it has
    // handed its memory back, so the place it keeps under the bound is free only then.
    release_ended_threads_memory();
    {
      std::lock_guard lock(outcome->mutex);
      outcome->fault = std::move(fault);
      outcome->ended = true;
    }
    outcome->ended_changed.notify_all();
  };
  auto thread = starter(name, std::move(guarded));
  if (!thread) return std::unexpected(std::move(thread.error()));
  return WorkerThread(std::move(*thread), std::move(outcome), std::string(name));
}

WorkerThread::~WorkerThread() {
  if (!thread_.joinable()) return;
  bool ended = false;
  {
    std::unique_lock lock(outcome_->mutex);
    ended =
        outcome_->ended_changed.wait_for(lock, kWorkerEndWait, [this] { return outcome_->ended; });
  }
  if (ended) {
    thread_.join();
    return;
  }
  // Still inside its work (a device wait does not look at the stop request): leave it behind
  // rather than hold up the exit. It keeps what it owns; the process ends around it.
  std::fprintf(
      stderr, "yarn-sim: the worker thread \"%s\" did not end within %lld ms; it is left running\n",
      name_.c_str(), static_cast<long long>(kWorkerEndWait.count()));
  thread_.detach();
}

std::optional<std::string> WorkerThread::join() {
  if (!thread_.joinable()) base::fault("a worker thread was joined twice");
  thread_.join();
  std::lock_guard lock(outcome_->mutex);
  return outcome_->fault;
}

yarn_sim::SimError worker_error(std::string_view pattern, std::string_view cause) {
  return yarn_sim::SimError::app(fmt::format(fmt::runtime(pattern), yarn_sim::tail(cause)));
}

std::optional<WorkerThread> WorkerLife::take_thread() {
  std::lock_guard lock(join_mutex_);
  return std::exchange(thread_, std::nullopt);
}

yarn_sim::SimError WorkerLife::exit_of(const std::optional<std::string>& fault) const {
  if (fault) return worker_error(texts_->stopped, *fault);
  return yarn_sim::SimError::app(std::string(texts_->ended));
}

std::expected<void, yarn_sim::SimError> WorkerLife::join() {
  auto thread = take_thread();
  if (!thread) return std::unexpected(failure());
  const auto fault = thread->join();
  auto exit = exit_of(fault);
  {
    std::lock_guard lock(exit_mutex_);
    exit_ = exit;
  }
  exit_recorded_.notify_all();
  if (fault) return std::unexpected(std::move(exit));
  return {};
}

yarn_sim::SimError WorkerLife::failure() {
  std::unique_lock lock(exit_mutex_);
  if (exit_) return *exit_;
  auto thread = take_thread();
  if (!thread) {
    // join() holds the thread and records the exit once the worker has ended.
    exit_recorded_.wait(lock, [this] { return exit_.has_value(); });
    return *exit_;
  }
  exit_ = exit_of(thread->join());
  exit_recorded_.notify_all();
  return *exit_;
}

}  // namespace yarn_sim_plugin
