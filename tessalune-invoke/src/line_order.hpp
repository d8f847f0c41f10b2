#pragma once
// Internal: which earlier lines a line waits for before the driver sends it. A line is sent as
// soon as it arrives unless it needs an earlier line's answer, so that a script of lines written
// without waiting means what it says, while a destroy still reaches a step that is running.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The lines of one run of the driver, numbered from 0 in order of arrival, from their arrival
// until they are written, and which of them may be sent. A line waits for the answers of:
//   - a shell command: the shell commands before it (they keep their order);
//   - a creation: the creations and destroys of its lane before it (ids are given in order of
//     creation, and a destroy makes room under the plug-in's bound);
//   - a command on an id: the creations of its lane before it and the commands on the same id,
//     but a destroy not for a step of its id that is running, which it stops;
//   - a command whose id cannot be read: everything before it in its lane.
// Each line records a constant number of others (the last line before it on its id or in its
// chain, the last creation), since those chains order the rest: a held line costs the same
// whatever is held before it, and an answer looks only at the lines it may free. Not
// thread-safe: the runner guards it.
class LineOrder {
 public:
  static constexpr std::uint64_t kNone = UINT64_MAX;

  struct Added {
    std::uint64_t number = 0;
    // A destroy arrived while a step of its id runs: that step is to be stopped now.
    bool stops_running = false;
  };

  // The next line.
  Added add(const LineTarget& target);
  // Line `number`, ready, was sent.
  void sent(std::uint64_t number);
  // Line `number`, sent, has its answer: the lines it held may become ready.
  void answered(std::uint64_t number);
  // The first line still kept is written: it is forgotten.
  void written();
  // No more lines arrive; lines that become ready from now on are marked as such.
  void end() { ended_ = true; }

  // The next line that became ready to be sent, in the order they became ready; once each.
  std::optional<std::uint64_t> take_ready();
  // Whether line `number`, a step, has a destroy of its id after it: its work stops before it
  // is sent (it gives up without starting).
  bool stopped_by_destroy(std::uint64_t number) const;
  // Whether line `number` became ready only after end().
  bool ready_after_end(std::uint64_t number) const { return entry(number).ready_after_end; }
  const LineTarget& target(std::uint64_t number) const { return entry(number).target; }
  // The number of the first line not yet written.
  std::uint64_t first() const { return first_; }

 private:
  struct Entry {
    LineTarget target;
    std::uint64_t after = kNone;         // the line before it on its id, or in its chain
    std::uint64_t after_create = kNone;  // a command on an id: the last creation before it
    std::uint64_t next = kNone;          // the line whose `after` this one is
    std::vector<std::uint64_t> held;     // a creation: the lines whose `after_create` it is
    bool ready = false;
    bool ready_after_end = false;
    bool answered = false;
  };
  struct IdState {
    std::uint64_t last = kNone;          // the last line on the id
    std::uint64_t last_destroy = kNone;  // the last destroy of the id
    std::uint64_t running = kNone;       // the step of the id sent and not answered
  };
  struct LaneState {
    std::uint64_t last = kNone;          // the shell: its last line
    std::uint64_t last_create = kNone;   // the last creation
    std::set<std::uint64_t> unanswered;  // the lines not answered (for lines without an id)
    std::set<std::uint64_t> destroys;    // the destroys not answered (for creations)
    std::deque<std::uint64_t> creates;   // creations not ready, in order
    std::deque<std::uint64_t> no_ids;    // lines without an id not ready, in order
    std::unordered_map<std::uint32_t, IdState> ids;  // ids with a line kept
  };

 public:
  // What a line costs here at most: its entry, its places in its lane's sets and queues, and
  // the record of its id.
  static constexpr std::size_t kLineCost =
      sizeof(Entry) + 3 * (4 * sizeof(void*) + 2 * sizeof(std::uint64_t)) +
      sizeof(std::pair<const std::uint32_t, IdState>) + 4 * sizeof(void*);

 private:
  Entry& entry(std::uint64_t number) { return entries_[number - first_]; }
  const Entry& entry(std::uint64_t number) const { return entries_[number - first_]; }
  // The state of `lane` (null for the free lane), const as `self` is.
  template <class Self>
  static auto* lane_of(Self& self, Lane lane);
  bool done(std::uint64_t number) const;
  std::uint64_t live(std::uint64_t number) const { return done(number) ? kNone : number; }
  void follow(std::uint64_t number, std::uint64_t after);
  bool add_on_id(std::uint64_t number, LaneState& lane);
  bool is_ready(std::uint64_t number) const;
  void try_ready(std::uint64_t number);

  std::deque<Entry> entries_;  // from the first line not yet written
  std::uint64_t first_ = 0;    // the number of entries_.front()
  std::deque<std::uint64_t> ready_;
  LaneState shell_, sims_, settles_;
  bool ended_ = false;
};

}  // namespace tessalune_invoke
