/*
 * Runs one io_context on a set of named threads. The work guard keeps run() from returning while
 * the loop is idle, so threads end only once stop_and_join drops the guard and stops the loop;
 * destroy then frees the loop with anything still queued.
 */
#include "context_pool.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include <fmt/format.h>

namespace desktop::detail {
namespace {

// Each pool thread sets this to its pool's owner, so on_owner_thread can answer for every pool
// sharing that owner.
thread_local const void* current_owner = nullptr;

}  // namespace

ContextPool::ContextPool(std::string name, const void* owner)
    : name_(std::move(name)), owner_(owner) {
  context_.emplace();
  guard_.emplace(context_->get_executor());
}

ContextPool::~ContextPool() {
  stop_and_join();
  destroy();
}

void ContextPool::start(std::size_t count) {
  // Zero is raised to one, so a pool always has a thread.
  if (count == 0) count = 1;
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run_thread(); });
}

void ContextPool::run_thread() {
  current_owner = owner_;
  // Linux allows thread names of at most 15 characters plus the terminator, hence the cut.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  // Faults are caught at the top of the thread; the loop goes on serving the other handlers.
  for (;;) {
    try {
      // Returns normally only once the loop is stopped or out of work; a handler's exception lands
      // below and the loop is entered again.
      context_->run();
      return;
    } catch (const std::exception& fault) {
      fmt::print(stderr, "{}: {}\n", name_, fault.what());
    } catch (...) {
      fmt::print(stderr, "{}: unknown fault\n", name_);
    }
  }
}

void ContextPool::stop_and_join() {
  // The guard goes first, so run() can return once stop takes effect.
  guard_.reset();
  if (context_) context_->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void ContextPool::destroy() {
  guard_.reset();
  context_.reset();
}

bool ContextPool::on_owner_thread(const void* owner) {
  return owner != nullptr && current_owner == owner;
}

}  // namespace desktop::detail
