#pragma once
// Internal: the lines of one run of the driver, from their arrival to their answer lines. Each
// line is sent through the application as soon as the lines it waits for (line_order.hpp) are
// answered, so that commands run at once as a page's do; the answers are written in the order
// of the lines.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <desktop/app.hpp>
#include <desktop/command_request.hpp>

#include "line_order.hpp"

namespace tessalune_invoke {

// What the lines read and not yet written may hold, counted as the bytes of their input lines and
// answers with kLineOverhead more for each: past this the reader waits for answers to be written,
// so that a client writing without reading cannot fill the memory. Lines, not bytes, would let
// the answered lines behind a running step hide the destroy that ends it.
inline constexpr std::size_t kMostHeldBytes = std::size_t{64} << 20;
// What a small line costs beside its bytes: its parsed command, its place and its answer's.
inline constexpr std::size_t kLineOverhead = 1024;

class LineRunner {
 public:
  // Starts the thread that sends the lines and writes their answers on `out` (flushed). Both
  // outlive the runner.
  LineRunner(const desktop::App& app, std::ostream& out);
  LineRunner(const LineRunner&) = delete;
  LineRunner& operator=(const LineRunner&) = delete;
  // As finish(), if it was not called.
  ~LineRunner();

  // The command of one input line of `bytes` bytes, or why the line is not a command. Waits
  // while the lines held reach kMostHeldBytes. A destroy stops the steps of its id before it (see
  // stops()). Reader thread.
  void add(std::expected<desktop::CommandRequest, std::string> command, std::size_t bytes);

  // No more lines: the live simulations and settles are asked to stop (a step in progress gives
  // up and answers what it did), the lines still waiting are sent as usual but every step among
  // them is stopped before it is sent (it answers at once), and this returns once every line's
  // answer is written. Once; reader thread.
  void finish();

  struct State;

 private:
  void run();

  const desktop::App* app_;
  std::ostream* out_;
  std::shared_ptr<State> state_;  // shared with the answer sinks, which may outlive the runner
  std::jthread thread_;
};

}  // namespace tessalune_invoke
