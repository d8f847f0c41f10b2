#pragma once
// Runs page commands through an application, each as soon as it arrives, answered in order.

#include <cstddef>
#include <expected>
#include <istream>
#include <ostream>
#include <string>

#include <desktop/app.hpp>

namespace tessalune_invoke {

// Reads `in` line by line until it ends and sends each command through `app` as soon as the
// earlier commands it depends on are answered (see line_order.hpp: a script of lines keeps its
// meaning, and a destroy stops its simulation's steps before it, running or not yet sent); the
// answers are written on `out` (flushed) in the order of the lines. Blank lines are skipped; a
// line that is not a command is answered with an input error. At the end of the input the live
// simulations and settles are asked to stop, and so is every step sent after it; returns once
// every line is answered. A read that fails ends the input as its end does, after an input
// error line saying why; that sentence is then the error. The lines held are bounded by
// `most_held` bytes (held_bound()); past it a command that asks for work is answered at once as
// not run. A write on `out` that fails ends the process (status 1). Main thread.
std::expected<void, std::string> run_lines(const desktop::App& app, std::istream& in,
                                           std::ostream& out, std::size_t most_held);

}  // namespace tessalune_invoke
