// Which earlier lines a line waits for: a script of lines written without waiting keeps its
// meaning, a destroy still reaches a step of its simulation that is running, and a line is freed
// by the answers it waits for, however many lines are held before it.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "line_order.hpp"

namespace tessalune_invoke {
namespace {

using nlohmann::json;

// Every request built here carries the same caller: the localhost page URL, window "main" and
// local false. These are the values that the protocol test expects parse_command_line to fill in
// when a line names no origin or window.
desktop::CommandRequest command(std::string key, json args = json::object()) {
  return {std::move(key), std::move(args),
          desktop::CommandCaller{"http://localhost:8080/index.html", "main", false}};
}

// Prefixes the yarn-sim plug-in's name, so plugin("step") gives the key "plugin:yarn-sim|step",
// the only plug-in prefix that the cases below map to a lane.
desktop::CommandRequest plugin(std::string name, json args = json::object()) {
  return command("plugin:yarn-sim|" + name, std::move(args));
}

// In these cases, a key of another plug-in, an empty plug-in name, an unknown command or
// probe_tier gets the default LineTarget. An id is kept for 4294967295 but not for -1 or the
// string "1". A creation never carries an id, even when its arguments hold one.
TEST(LineOrder, EachCommandHasItsLaneRoleAndId) {
  const struct {
    desktop::CommandRequest request;
    LineTarget target;
  } cases[] = {
      {plugin("probe_tier"), {}},
      {plugin("no_such_command", {{"id", 1}}), {}},
      {command("plugin:other|step", {{"id", 1}}), {}},
      {command("plugin:|step"), {}},
      {command("storage_list", {{"store", "a"}}), {Lane::shell, Role::use, std::nullopt}},
      {plugin("create", {{"id", 4}}), {Lane::sims, Role::create, std::nullopt}},
      {plugin("rest_lengths", {{"id", 2}}), {Lane::sims, Role::use, 2}},
      {plugin("apply", {{"id", 2}}), {Lane::sims, Role::use, 2}},
      {plugin("step", {{"id", 3}, {"chunk", 1}}), {Lane::sims, Role::step, 3}},
      {plugin("readback_positions", {{"id", 2}}), {Lane::sims, Role::use, 2}},
      {plugin("readback_orientations", {{"id", 2}}), {Lane::sims, Role::use, 2}},
      {plugin("destroy", {{"id", 4294967295u}}), {Lane::sims, Role::destroy, 4294967295u}},
      {plugin("destroy", {{"id", -1}}), {Lane::sims, Role::destroy, std::nullopt}},
      {plugin("step", {{"id", "1"}}), {Lane::sims, Role::step, std::nullopt}},
      {command("plugin:yarn-sim|relax_create"), {Lane::settles, Role::create, std::nullopt}},
      {plugin("relax_step", {{"id", 1}}), {Lane::settles, Role::step, 1}},
      {plugin("relax_positions", {{"id", 1}}), {Lane::settles, Role::use, 1}},
      {plugin("relax_destroy", {{"id", 1}}), {Lane::settles, Role::destroy, 1}},
  };
  // Streaming the key names the failing case, since all cases share one loop.
  for (const auto& c : cases) EXPECT_EQ(target_of(c.request), c.target) << c.request.key;
}

// Fixed targets for the scripts below: kNoId and kDestroyNoId are sims lines whose id could not be
// read. The cases show such a line ordered against every earlier line of its lane.
const LineTarget kShell{Lane::shell, Role::use, std::nullopt};
const LineTarget kCreate{Lane::sims, Role::create, std::nullopt};
const LineTarget kUse1{Lane::sims, Role::use, 1}, kUse2{Lane::sims, Role::use, 2};
const LineTarget kStep1{Lane::sims, Role::step, 1}, kStep2{Lane::sims, Role::step, 2};
const LineTarget kDestroy1{Lane::sims, Role::destroy, 1}, kDestroy2{Lane::sims, Role::destroy, 2};
const LineTarget kNoId{Lane::sims, Role::use, std::nullopt};
const LineTarget kDestroyNoId{Lane::sims, Role::destroy, std::nullopt};
// The settle targets reuse id 1 but sit in the settles lane, so cases that mix them with kStep1 or
// kDestroy1 check that equal ids in different lanes neither hold nor stop each other.
const LineTarget kSettleStep1{Lane::settles, Role::step, 1};
const LineTarget kSettleDestroy1{Lane::settles, Role::destroy, 1};

// One event of a script: a line arrives, or line `number` is sent or answered.
struct Event {
  // The kind decides which field matters: add reads only target, while send and answer read only
  // number. A line's number is its position among the adds, counted from 0.
  enum class Kind { add, send, answer } kind;
  LineTarget target{};
  std::uint64_t number = 0;
};
Event add(LineTarget target) { return {Event::Kind::add, target}; }
Event send(std::uint64_t number) { return {Event::Kind::send, {}, number}; }
Event answer(std::uint64_t number) { return {Event::Kind::answer, {}, number}; }

// Plays `events` and returns the lines that became ready, and whether the last line added
// stops a running step.
struct Played {
  std::set<std::uint64_t> ready;
  bool stops_running = false;
};
// After every event it drains take_ready until it gives nothing, so ready collects each line freed
// at any point of the script. stops_running is overwritten by each add, so only the last add's
// answer survives.
Played play(LineOrder& order, const std::vector<Event>& events) {
  Played played;
  for (const Event& event : events) {
    if (event.kind == Event::Kind::add)
      played.stops_running = order.add(event.target).stops_running;
    if (event.kind == Event::Kind::send) order.sent(event.number);
    if (event.kind == Event::Kind::answer) order.answered(event.number);
    while (const auto number = order.take_ready()) played.ready.insert(*number);
  }
  return played;
}

TEST(LineOrder, ALineIsSentOnceTheAnswersItNeedsAreIn) {
  const struct {
    const char* what;
    std::vector<Event> events;
    std::set<std::uint64_t> ready;
  } cases[] = {
      {"probe beside a running step", {add(kStep1), send(0), add({})}, {0, 1}},
      {"shell after shell", {add(kShell), add(kShell)}, {0}},
      {"shell after an answered shell", {add(kShell), send(0), answer(0), add(kShell)}, {0, 1}},
      {"three shell commands, the first answered",
       {add(kShell), add(kShell), add(kShell), send(0), answer(0)},
       {0, 1}},
      {"shell beside the plug-in", {add(kCreate), add(kShell)}, {0, 1}},
      {"a simulation beside a settle", {add(kSettleStep1), send(0), add(kDestroy1)}, {0, 1}},
      {"use after the creation that may make its id", {add(kCreate), add(kUse1)}, {0}},
      {"use freed by the creation's answer",
       {add(kCreate), add(kUse1), send(0), answer(0)},
       {0, 1}},
      {"use after a creation and a read of its id: both answers",
       {add(kUse1), add(kCreate), add(kUse1), send(0), answer(0)},
       {0, 1}},
      {"create after create: ids in order", {add(kCreate), add(kCreate)}, {0}},
      {"create after destroy: room under the bound", {add(kDestroy2), add(kCreate)}, {0}},
      {"create after a destroy whose id cannot be read", {add(kDestroyNoId), add(kCreate)}, {0}},
      {"create after two destroys, one answered",
       {add(kDestroy1), add(kDestroy2), add(kCreate), send(1), answer(1)},
       {0, 1}},
      {"create after two destroys, both answered",
       {add(kDestroy1), add(kDestroy2), add(kCreate), send(0), send(1), answer(1), answer(0)},
       {0, 1, 2}},
      {"create beside a running step", {add(kStep1), send(0), add(kCreate)}, {0, 1}},
      {"create behind the destroy of a step waiting for a running one",
       {add(kStep1), send(0), add(kStep1), add(kDestroy1), add(kCreate)},
       {0}},
      {"same id in order", {add(kStep1), add(kUse1)}, {0}},
      {"another id", {add(kStep1), add(kUse2)}, {0, 1}},
      {"destroy beside its running step", {add(kStep1), send(0), add(kDestroy1)}, {0, 1}},
      {"destroy after a step still waiting", {add(kCreate), add(kStep1), add(kDestroy1)}, {0}},
      {"destroy after a read", {add(kUse1), send(0), add(kDestroy1)}, {0}},
      {"destroy of another id", {add(kStep1), send(0), add(kDestroy2)}, {0, 1}},
      {"settle destroy beside its running batch",
       {add(kSettleStep1), send(0), add(kSettleDestroy1)},
       {0, 1}},
      {"a read after the destroy of a running step follows the destroy",
       {add(kStep1), send(0), add(kDestroy1), add(kUse1)},
       {0, 1}},
      {"no id: after all of its lane",
       {add(kUse2), add(kUse1), add(kNoId), send(0), answer(0)},
       {0, 1}},
      {"no id: freed by the last answer of its lane",
       {add(kUse2), add(kUse1), add(kNoId), send(0), send(1), answer(1), answer(0)},
       {0, 1, 2}},
      {"no id: not after another lane", {add(kShell), add(kNoId)}, {0, 1}},
      {"a line without an id holds nobody", {add(kNoId), add(kUse1)}, {0, 1}},
      {"lines behind a running step go one at a time",
       {add(kStep1), send(0), add(kUse1), add(kUse1), add(kUse1), answer(0), send(1), answer(1)},
       {0, 1, 2}},
  };
  // A fresh LineOrder for each case restarts line numbers at 0, so the expected sets can name
  // lines by position.
  for (const auto& c : cases) {
    LineOrder order;
    EXPECT_EQ(play(order, c.events).ready, c.ready) << c.what;
  }
}

TEST(LineOrder, ADestroyStopsTheStepsOfItsIdAndNothingElse) {
  const struct {
    const char* what;
    std::vector<Event> events;  // the destroy last
    bool stops_running;
    std::set<std::uint64_t> stopped;  // the steps that stop before they are sent, if not yet
  } cases[] = {
      {"a running step of its id", {add(kStep1), send(0), add(kDestroy1)}, true, {0}},
      {"a step of its id not yet sent", {add(kCreate), add(kStep1), add(kDestroy1)}, false, {1}},
      {"a running step and one waiting behind it",
       {add(kStep1), send(0), add(kStep1), add(kDestroy1)},
       true,
       {0, 1}},
      {"a settle's batch of its id", {add(kSettleStep1), send(0), add(kSettleDestroy1)}, true, {0}},
      {"a step of another id", {add(kStep2), send(0), add(kStep2), add(kDestroy1)}, false, {}},
      {"a settle's batch of the same number",
       {add(kSettleStep1), send(0), add(kSettleStep1), add(kDestroy1)},
       false,
       {}},
      {"an answered step", {add(kStep1), send(0), answer(0), add(kDestroy1)}, false, {0}},
      {"a read of its id", {add(kUse1), send(0), add(kDestroy1)}, false, {}},
      {"a destroy whose id cannot be read",
       {add(kStep1), send(0), add(kStep1), add(kDestroyNoId)},
       false,
       {}},
  };
  for (const auto& c : cases) {
    LineOrder order;
    const Played played = play(order, c.events);
    EXPECT_EQ(played.stops_running, c.stops_running) << c.what;
    std::set<std::uint64_t> stopped;
    // Lines are numbered 0 to lines - 1 in order of add, so counting the adds gives every number
    // that stopped_by_destroy can be asked about.
    std::uint64_t lines = 0;
    for (const Event& event : c.events) lines += event.kind == Event::Kind::add ? 1 : 0;
    for (std::uint64_t number = 0; number < lines; ++number)
      if (order.stopped_by_destroy(number)) stopped.insert(number);
    EXPECT_EQ(stopped, c.stopped) << c.what;
  }
}

TEST(LineOrder, AStepAfterTheDestroyOfItsIdIsNotStoppedByIt) {
  LineOrder order;
  play(order, {add(kStep1), add(kDestroy1), add(kStep1)});
  EXPECT_TRUE(order.stopped_by_destroy(0));
  EXPECT_FALSE(order.stopped_by_destroy(2));
}

TEST(LineOrder, ACreationReadyOnlyAfterTheEndIsMarked) {
  LineOrder order;
  play(order, {add(kCreate), add(kCreate)});
  order.end();
  play(order, {send(0), answer(0)});
  EXPECT_FALSE(order.ready_after_end(0));
  EXPECT_TRUE(order.ready_after_end(1));
}

TEST(LineOrder, CreationsBehindADestroyWithoutAnIdAreReadyAfterTheEnd) {
  LineOrder order;
  play(order, {add(kCreate), send(0), answer(0), add(kStep1), send(1), add(kDestroyNoId),
               add(kCreate), add(kCreate)});
  order.end();
  const Played played = play(order, {answer(1), send(2), answer(2), answer(3), answer(4)});
  EXPECT_EQ(played.ready, (std::set<std::uint64_t>{2, 3, 4}));
  EXPECT_TRUE(order.ready_after_end(3));
  EXPECT_TRUE(order.ready_after_end(4));
}

// Two answered lines are followed by two calls to written(). Afterwards a new step of id 1 takes
// number 2, not 0, yet is neither held nor stopped by the earlier destroy of id 1.
TEST(LineOrder, WrittenLinesAreForgottenAndTheirIdsStartAfresh) {
  LineOrder order;
  const Played first =
      play(order, {add(kStep1), send(0), add(kDestroy1), send(1), answer(0), answer(1)});
  EXPECT_EQ(first.ready, (std::set<std::uint64_t>{0, 1}));
  order.written();
  order.written();
  // Nothing of id 1 is kept: a new step of it is neither held nor stopped.
  const Played second = play(order, {add(kStep1)});
  EXPECT_EQ(second.ready, (std::set<std::uint64_t>{2}));
  EXPECT_FALSE(order.stopped_by_destroy(2));
}

// Thousands of lines held behind a running step, each freed by the answer of the one before:
// every answer frees exactly the next line.
TEST(LineOrder, ALongChainIsFreedOneLineAtATime) {
  constexpr std::uint64_t kLines = 20'000;
  LineOrder order;
  play(order, {add(kCreate), send(0), answer(0), add(kStep1), send(1)});
  for (std::uint64_t i = 0; i < kLines; ++i) order.add(i % 2 == 0 ? kStep1 : kUse1);
  // While step 1 runs, none of the 20,000 added lines may be ready.
  EXPECT_EQ(order.take_ready(), std::nullopt);
  for (std::uint64_t number = 1; number <= kLines; ++number) {
    order.answered(number);
    const auto next = order.take_ready();
    // ASSERT ends the 20,000-round loop at the first wrong answer instead of reporting every later
    // round. Each answer must free exactly the next line, which is then marked sent so that the
    // following answer can free its successor.
    ASSERT_EQ(next, number + 1);
    ASSERT_EQ(order.take_ready(), std::nullopt);
    order.sent(number + 1);
  }
}

}  // namespace
}  // namespace tessalune_invoke
