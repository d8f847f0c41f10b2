#pragma once
// Runs page commands through an application, one at a time, in order.

#include <istream>
#include <ostream>

#include <desktop/app.hpp>
#include <desktop/command_request.hpp>
#include <desktop/reply.hpp>

namespace tessalune_invoke {

// Passes `request` through the application's command path and waits for its one answer. Not on
// one of the application's runtime threads.
desktop::Reply dispatch_and_wait(const desktop::App& app, desktop::CommandRequest request);

// Reads `in` line by line until it ends; each command is answered on `out` (flushed) before the
// next line is read. Blank lines are skipped; a line that is not a command is answered with an
// input error and the run goes on. Main thread.
void run_lines(const desktop::App& app, std::istream& in, std::ostream& out);

}  // namespace tessalune_invoke
