/*
 * Decides when each line may be sent. target_of maps a command to its lane, role and id; LineOrder
 * numbers lines on arrival and links each to at most one earlier line on its chain or id, plus its
 * lane's last creation, so an answer wakes only the lines tied to it. The runner calls add on
 * arrival, take_ready for lines to send, sent on dispatch, answered when an answer is in, and
 * written as the front line is output.
 */
#include "line_order.hpp"

#include <array>
#include <string_view>

#include <desktop/args.hpp>
#include <desktop/command_key.hpp>

#include "yarn_sim_plugin/command_names.hpp"

namespace tessalune_invoke {
namespace {

// One plug-in command: the lane it is ordered in and what it does to its id.
struct PluginRow {
  std::string_view command;
  Lane lane;
  Role role;
};

// The plug-in's commands that name or make a simulation or settle; the others run free.
constexpr std::array<PluginRow, 11> kPluginRows{{
    {"create", Lane::sims, Role::create},
    {"rest_lengths", Lane::sims, Role::use},
    {"apply", Lane::sims, Role::use},
    {"step", Lane::sims, Role::step},
    {"readback_positions", Lane::sims, Role::use},
    {"readback_orientations", Lane::sims, Role::use},
    {"destroy", Lane::sims, Role::destroy},
    {"relax_create", Lane::settles, Role::create},
    {"relax_step", Lane::settles, Role::step},
    {"relax_positions", Lane::settles, Role::use},
    {"relax_destroy", Lane::settles, Role::destroy},
}};

constexpr bool rows_are_plugin_commands() {
  for (const PluginRow& row : kPluginRows) {
    bool found = false;
    for (const std::string_view name : yarn_sim_plugin::kCommandNames)
      found = found || name == row.command;
    if (!found) return false;
  }
  return true;
}
// Checked at compile time, so a row naming a command the plug-in does not list fails the build
// rather than never matching.
static_assert(rows_are_plugin_commands(), "every row names a command of the plug-in");

}  // namespace

// Application commands go to the shell lane; other plug-ins' and unlisted commands run free. A
// creation keeps no id, and a line whose id arg_u32 cannot read has none, so it waits for its
// whole lane.
LineTarget target_of(const desktop::CommandRequest& request) {
  const auto key = request.parsed_key();
  if (key.kind == desktop::CommandKey::Kind::App) return {Lane::shell, Role::use, std::nullopt};
  if (key.kind != desktop::CommandKey::Kind::Plugin || key.plugin != yarn_sim_plugin::kPluginName)
    return {};
  for (const PluginRow& row : kPluginRows) {
    if (row.command != key.command) continue;
    LineTarget target{row.lane, row.role, std::nullopt};
    if (row.role == Role::create) return target;
    if (const auto id = desktop::arg_u32(request, "id")) target.id = *id;
    return target;
  }
  return {};
}

// Self is LineOrder or const LineOrder, so State is a pointer to LaneState of the same constness.
template <class Self>
auto* LineOrder::lane_of(Self& self, Lane lane) {
  using State = decltype(&self.shell_);
  switch (lane) {
    case Lane::free: return State{nullptr};
    case Lane::shell: return &self.shell_;
    case Lane::sims: return &self.sims_;
    case Lane::settles: return &self.settles_;
  }
  return State{nullptr};
}

bool LineOrder::done(std::uint64_t number) const {
  // kNone means no predecessor; a number below first_ was already written, so its answer came.
  return number == kNone || number < first_ || entry(number).answered;
}

void LineOrder::follow(std::uint64_t number, std::uint64_t after) {
  entry(number).after = after;
  if (after != kNone) entry(after).next = number;
}

// Places line `number`, a command on an id; true when it stops a running step.
bool LineOrder::add_on_id(std::uint64_t number, LaneState& lane) {
  Entry& line = entry(number);
  // Only an unanswered creation is waited for; joining its held list lets its answer wake this
  // line.
  line.after_create = live(lane.last_create);
  if (line.after_create != kNone) entry(line.after_create).held.push_back(number);
  IdState& id = lane.ids[*line.target.id];
  std::uint64_t after = live(id.last);
  bool stops_running = false;
  if (line.target.role == Role::destroy) {
    stops_running = id.running != kNone;
    // The running step is the last line on its id when nothing waits behind it; the destroy
    // does not wait for it but stops it.
    if (after == id.running) after = kNone;
    // Recorded so that steps before this destroy on the id are stopped when they are sent.
    id.last_destroy = number;
  }
  follow(number, after);
  id.last = number;
  return stops_running;
}

LineOrder::Added LineOrder::add(const LineTarget& target) {
  const std::uint64_t number = first_ + entries_.size();
  entries_.emplace_back().target = target;
  Added added{.number = number};
  LaneState* lane = lane_of(*this, target.lane);
  // Shell lines form one chain: each waits for the previous shell line still unanswered.
  if (lane == &shell_) {
    follow(number, live(lane->last));
    lane->last = number;
  } else if (lane != nullptr) {
    lane->unanswered.insert(number);
    if (target.role == Role::destroy) lane->destroys.insert(number);
    if (target.role == Role::create) {
      follow(number, live(lane->last_create));
      lane->last_create = number;
    } else if (target.id) {
      added.stops_running = add_on_id(number, *lane);
    }
  }
  // A line not ready now is found again through its chain, its creation's held list or, for
  // creations and lines without an id, its lane's queues.
  if (is_ready(number)) {
    try_ready(number);
  } else if (lane != nullptr && target.role == Role::create) {
    lane->creates.push_back(number);
  } else if (lane != nullptr && !target.id && lane != &shell_) {
    lane->no_ids.push_back(number);
  }
  return added;
}

bool LineOrder::is_ready(std::uint64_t number) const {
  const Entry& line = entry(number);
  const LaneState* lane = lane_of(*this, line.target.lane);
  if (lane == nullptr) return true;
  if (lane == &shell_) return done(line.after);
  if (line.target.role == Role::create)
    return done(line.after) && (lane->destroys.empty() || *lane->destroys.begin() > number);
  // The lane's smallest unanswered number is this line only when every earlier line of the lane
  // has its answer.
  if (!line.target.id) return *lane->unanswered.begin() == number;
  return done(line.after) && done(line.after_create);
}

void LineOrder::try_ready(std::uint64_t number) {
  if (number == kNone || number < first_) return;
  Entry& line = entry(number);
  if (line.ready || !is_ready(number)) return;
  line.ready = true;
  line.ready_after_end = ended_;
  ready_.push_back(number);
  // Creations, and lines without an id, become ready in their order: only the first can be.
  LaneState* lane = lane_of(*this, line.target.lane);
  if (lane == nullptr) return;
  for (auto* waiting : {&lane->creates, &lane->no_ids})
    if (!waiting->empty() && waiting->front() == number) waiting->pop_front();
}

void LineOrder::sent(std::uint64_t number) {
  const Entry& line = entry(number);
  // Only a step with an id is recorded as running, so only such a step can be stopped by a later
  // destroy on arrival.
  if (line.target.role != Role::step || !line.target.id) return;
  if (LaneState* lane = lane_of(*this, line.target.lane))
    lane->ids[*line.target.id].running = number;
}

void LineOrder::answered(std::uint64_t number) {
  Entry& line = entry(number);
  line.answered = true;
  LaneState* lane = lane_of(*this, line.target.lane);
  if (lane == nullptr) return;
  lane->unanswered.erase(number);
  lane->destroys.erase(number);
  if (line.target.id) {
    const auto id = lane->ids.find(*line.target.id);
    // Cleared only if this step is still the one recorded; a later step of the id may have
    // replaced it.
    if (id != lane->ids.end() && id->second.running == number) id->second.running = kNone;
  }
  // The lines this answer may free: the next in its chain, the commands on ids behind a
  // creation, and the first creation and the first line without an id of its lane.
  try_ready(line.next);
  for (const std::uint64_t held : line.held) try_ready(held);
  line.held = {};
  // Creations and lines without an id are woken only at the front of their queue; try_ready pops
  // them when they become ready.
  for (const auto* waiting : {&lane->creates, &lane->no_ids})
    if (!waiting->empty()) try_ready(waiting->front());
}

void LineOrder::written() {
  const Entry& line = entries_.front();
  LaneState* lane = lane_of(*this, line.target.lane);
  if (lane != nullptr && line.target.id) {
    // The id's last line gone, nothing on it is kept: its record goes too.
    const auto id = lane->ids.find(*line.target.id);
    // The record is dropped only when this line was its id's last; a later line keeps it, and its
    // last_destroy, alive.
    if (id != lane->ids.end() && id->second.last == first_) lane->ids.erase(id);
  }
  entries_.pop_front();
  ++first_;
}

std::optional<std::uint64_t> LineOrder::take_ready() {
  while (!ready_.empty()) {
    const std::uint64_t number = ready_.front();
    ready_.pop_front();
    if (number >= first_) return number;
  }
  return std::nullopt;
}

// For example, step 4 and destroy 6 on id 2: last_destroy is 6 > 4, so the step is stopped before
// it is sent.
bool LineOrder::stopped_by_destroy(std::uint64_t number) const {
  const Entry& line = entry(number);
  if (line.target.role != Role::step || !line.target.id) return false;
  const LaneState* lane = lane_of(*this, line.target.lane);
  if (lane == nullptr) return false;
  const auto id = lane->ids.find(*line.target.id);
  return id != lane->ids.end() && id->second.last_destroy != kNone &&
         id->second.last_destroy > number;
}

}  // namespace tessalune_invoke
