// tessalune-invoke: page commands from standard input through the application's own command
// path (the compiled-in command grants, the origin policy, then the shell or the plug-in),
// without a window.

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include <app/context.hpp>
#include <app/folders.hpp>
#include <desktop/updater.hpp>

#include "tessalune_invoke/driver.hpp"
#include "tessalune_invoke/driver_app.hpp"

namespace {

// Printed as is by --help or -h; being a raw string, its quotes and braces need no escaping.
constexpr const char* kHelp = R"(Usage: tessalune-invoke [--help]

Reads one JSON object per line on standard input, sends it through the application's command
path (the command grants, the origin policy, then the shell's commands or the "yarn-sim"
plug-in) and writes one JSON line per command, in the order of the lines.

A line is sent as soon as it arrives unless it needs an earlier line's answer: the shell's
commands run one after the other; a simulation's or settle's command waits for the creations
before it and for the earlier commands on its id. A destroy stops the steps of its id before
it: a running one at once, one still waiting as it is sent (it answers as stopped at once).
At the end of the input the live simulations and settles are asked to stop, and so is every
step sent after it; a creation still waiting is answered as not run; the driver exits once
every line is answered. A script that wants its steps run keeps the input open until their
answers are in. A read of the input that fails ends the input too, after an input error
saying why, and the driver exits with status 1. An answer that cannot be written (nobody
reads them any more) stops the runs and ends the driver with status 1.

The lines not yet answered in order are held up to 64 MiB (their commands and answers as
they lie in memory). Past that a line that asks for work is answered at once as not run,
saying that lines are waiting; a destroy or relax_destroy is still held (up to 80 MiB) and
the end of the input still ends the driver.

Input lines:
  {"cmd": "<command key>", "args": {...}}
  {"cmd": "<command key>", "body_b64": "<base64>", "headers": {"<name>": "<value>"}}
  optional "origin" (default "http://localhost:8080/index.html") and "window" (default "main").
Answers:
  {"ok":true,"kind":"json","text":"<JSON text>"}
  {"ok":true,"kind":"bytes","b64":"<base64>"}
  {"ok":false,"text":"<JSON text of the error value>"}
  {"ok":false,"input_error":"<why the line is not a command>"}

The shell's commands answer the origin http://localhost:8080 only. The store is the
application's own: $XDG_DATA_HOME/<identifier> (by default ~/.local/share/<identifier>).
)";

// Returns the exit status: 1 when the HTTP library cannot start, the application does not build or
// run_lines reports an input read failure, and 0 otherwise; each failure before the run leaves one
// line on standard error.
int run() {
  // The HTTP client library starts once, before any other thread.
  if (!desktop::updater::global_init()) {
    std::fprintf(stderr, "tessalune-invoke: the HTTP client library could not start\n");
    return 1;
  }
  // The context, built from the compiled-in asset table, supplies the identifier that names the
  // data folder and the authority the builder is given.
  const auto context = app::main::inner(app::compiled_asset_table());
  auto built = tessalune_invoke::build_driver_app(context, app::process_environment());
  if (!built) {
    std::fprintf(stderr, "tessalune-invoke: the application did not build: %s\n",
                 built.error().c_str());
    return 1;
  }
  // The application goes first: its registries release every worker still alive.
  const auto most_held = tessalune_invoke::held_bound(app::process_environment());
  // run_lines returns only after its sending thread is joined, so by then every answer has been
  // written, or that thread has already ended the process itself.
  return tessalune_invoke::run_lines(*built, std::cin, std::cout, most_held) ? 0 : 1;
}

}  // namespace

// Exit statuses: 0 for help or a successful run, 1 for a failed start, read or write, 2 for an
// unexpected argument, and 101 for an exception escaping run().
int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // Any other argument count above one lands here and names only argv[1]: for `--help extra`, argc
  // is 3, so the first test fails and the message quotes "--help" with status 2.
  if (argc > 1) {
    std::fprintf(stderr,
                 "tessalune-invoke: unexpected argument \"%s\"; commands come on standard input "
                 "(see --help)\n",
                 argv[1]);
    return 2;
  }
  // Unsyncing lets std::cin and std::cout keep their own buffers; in this file the only stdio
  // write to stdout, the help text, happens before this point.
  std::ios::sync_with_stdio(false);
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessalune-invoke: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tessalune-invoke: unknown fault\n");
  }
  // Reached only when run() threw; 101 is the same status the runner gives a fault on its sending
  // thread.
  return 101;
}
