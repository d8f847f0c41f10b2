#pragma once
// Internal: suspended waits of one execution context that other threads complete.
//
// A coroutine that waits for something another thread finishes (a one-shot value) parks its
// completion here. The completing thread fires it, which posts the completion to the context.
// When the context is destroyed first, its shutdown closes the hub: the parked completions are
// destroyed there, inside the context's own shutdown, and later fires do nothing. So completing
// after the runtime is gone is harmless.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

namespace desktop::detail {

class WaitHub {
 public:
  using Resume = std::move_only_function<void()>;

  // Parks a completion; nullopt (and `resume` destroyed) once the hub has closed. Any thread.
  std::optional<std::uint64_t> add(Resume resume);
  // Runs the parked completion once and forgets it; nothing when it is gone. Any thread.
  void fire(std::uint64_t ticket);
  // Destroys every parked completion; later adds and fires do nothing. Called by the context's
  // shutdown.
  void close();

 private:
  std::mutex mutex_;  // guards open_, next_ticket_ and waits_; held while a completion is posted
  bool open_ = true;
  std::uint64_t next_ticket_ = 1;
  std::unordered_map<std::uint64_t, Resume> waits_;
};

// The hub of the execution context behind `executor`, made on first use. Any thread.
std::shared_ptr<WaitHub> wait_hub_for(const boost::asio::any_io_executor& executor);

}  // namespace desktop::detail
