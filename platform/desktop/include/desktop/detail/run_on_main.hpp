#pragma once
// Internal: the body of run_on_main.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "desktop/window_system.hpp"

namespace desktop {

template <class F>
std::expected<std::invoke_result_t<F&>, std::string> run_on_main(WindowSystem& windows, F fn) {
  using R = std::invoke_result_t<F&>;
  using Out = std::expected<R, std::string>;
  if (windows.on_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return Out{};
    } else {
      return Out(fn());
    }
  }
  struct Slot {
    std::mutex mutex;  // guards result and done
    std::condition_variable cv;
    std::optional<Out> result;
    std::exception_ptr fault;
    bool done = false;
  };
  auto slot = std::make_shared<Slot>();
  // The job reports back even when it is dropped unrun (the loop ended with it queued).
  struct Report {
    std::shared_ptr<Slot> slot;
    explicit Report(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
    Report(Report&& other) noexcept : slot(std::move(other.slot)) {}
    Report& operator=(Report&&) = delete;
    ~Report() {
      if (!slot) return;
      std::lock_guard lock(slot->mutex);
      if (!slot->done && !slot->result)
        slot->result.emplace(std::unexpect, "the main thread ended before running the work");
      slot->done = true;
      slot->cv.notify_all();
    }
  };
  auto posted = windows.post([fn = std::move(fn), report = Report(slot)]() mutable {
    std::optional<Out> value;
    std::exception_ptr fault;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        value.emplace();
      } else {
        value.emplace(fn());
      }
    } catch (...) {
      fault = std::current_exception();
    }
    std::lock_guard lock(report.slot->mutex);
    report.slot->result = std::move(value);
    report.slot->fault = fault;
  });
  if (!posted) return Out(std::unexpect, std::move(posted.error()));
  std::unique_lock lock(slot->mutex);
  slot->cv.wait(lock, [&] { return slot->done; });
  if (slot->fault) std::rethrow_exception(slot->fault);
  return std::move(*slot->result);
}

}  // namespace desktop
