#pragma once
// Internal: which earlier lines a line waits for before the driver sends it. A line is sent as
// soon as it arrives unless it needs an earlier line's answer, so that a script of lines written
// without waiting means what it says, while a destroy still reaches a step that is running.

#include <cstdint>
#include <optional>

#include <desktop/command_request.hpp>

namespace tessalune_invoke {

// Commands whose order matters among themselves.
enum class Lane : std::uint8_t {
  free,     // needs no other line (probe_tier, a command nobody answers)
  shell,    // the shell's own commands: one after the other
  sims,     // the simulation commands
  settles,  // the settle commands
};

// What a command does to the simulation or settle it names.
enum class Role : std::uint8_t { use, create, step, destroy };

struct LineTarget {
  Lane lane = Lane::free;
  Role role = Role::use;
  std::optional<std::uint32_t> id;  // the "id" argument, when it is one

  bool operator==(const LineTarget&) const = default;
};

// The lane, role and id of a command. Any thread.
LineTarget target_of(const desktop::CommandRequest& request);

// Whether `later` waits for the answer of `earlier`, an unanswered line before it; `running`:
// `earlier` had already been sent when `later` arrived.
//   - Shell commands keep their order.
//   - A creation waits for the creations and destroys before it (ids are given in order of
//     creation, and a destroy makes room under the plug-in's bound).
//   - A command on an id waits for the creations before it and the commands on the same id; a
//     destroy does not wait for a step of its id that is running, which it stops.
//   - A command whose id cannot be read waits for everything before it in its lane.
bool waits_for(const LineTarget& later, const LineTarget& earlier, bool running);

// Whether `later` stops the work of `earlier`, an unanswered line before it: a destroy stops the
// steps of its id, a running one at once and one not yet sent before it is sent (it gives up
// without starting), so that what the destroy waits for ends.
bool stops(const LineTarget& later, const LineTarget& earlier);

}  // namespace tessalune_invoke
