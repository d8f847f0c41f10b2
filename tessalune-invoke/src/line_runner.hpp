#pragma once
// Internal: the lines of one run of the driver, from their arrival to their answer lines. Each
// line is sent through the application as soon as the lines it waits for (line_order.hpp) are
// answered, so that commands run at once as a page's do; the answers are written in the order
// of the lines.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <desktop/app.hpp>
#include <desktop/command_request.hpp>

#include "line_order.hpp"

namespace tessalune_invoke {

// What the lines read and not yet written may hold: the memory of their commands until they are
// sent and of their answers until they are written. Past it, a line that asks for work is
// answered at once as not run (lines are waiting), so that a client writing without reading
// cannot fill the memory, while the reader goes on: a destroy still reaches the step that holds
// the lines up, and the end of the input still ends the driver. Bytes, not lines: answered lines
// behind a running step must not hide the destroy that ends it.
inline constexpr std::size_t kMostHeldBytes = std::size_t{64} << 20;

// The answer of a line that asks for work past the bound `most_held`.
std::string lines_waiting_refusal(std::size_t most_held);
// The answer of a creation not yet sent when the input ends.
std::string not_run_at_end_refusal();

class LineRunner {
 public:
  // Starts the thread that sends the lines and writes their answers on `out` (flushed), holding
  // at most `most_held` bytes of lines (kMostHeldBytes but in tests). Both outlive the runner.
  // A write of an answer that fails ends the process: the live runs are asked to stop and it
  // exits with status 1 after one line on standard error, since nobody reads the answers. A
  // fault on that thread ends it with its text and status 101, as the driver's own faults do.
  LineRunner(const desktop::App& app, std::ostream& out, std::size_t most_held = kMostHeldBytes);
  LineRunner(const LineRunner&) = delete;
  LineRunner& operator=(const LineRunner&) = delete;
  // As finish(), if it was not called.
  ~LineRunner();

  // The command of one input line, or why the line is not a command. Never waits: past the
  // bound a command is answered at once as not run, but for a destroy (see kMostHeldBytes),
  // which is held up to a quarter more. A destroy stops the steps of its id before it (see
  // LineOrder). Reader thread.
  void add(std::expected<desktop::CommandRequest, std::string> command);

  // No more lines: the live simulations and settles are asked to stop (a step in progress gives
  // up and answers what it did), the lines still waiting are sent as usual but every step among
  // them is stopped before it is sent (it answers at once) and a creation not yet ready is
  // answered as not run, and this returns once every line's answer is written. Once; reader
  // thread.
  void finish();

  struct State;

 private:
  void run();
  void serve();

  const desktop::App* app_;
  std::ostream* out_;
  std::shared_ptr<State> state_;  // shared with the answer sinks, which may outlive the runner
  std::jthread thread_;
};

}  // namespace tessalune_invoke
