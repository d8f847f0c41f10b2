// Which earlier lines a line waits for: a script of lines written without waiting keeps its
// meaning, and a destroy still reaches a step of its simulation that is running.

#include <gtest/gtest.h>

#include <string>

#include "line_order.hpp"

namespace tessalune_invoke {
namespace {

using nlohmann::json;

desktop::CommandRequest command(std::string key, json args = json::object()) {
  return {std::move(key), std::move(args),
          desktop::CommandCaller{"http://localhost:8080/index.html", "main", false}};
}

desktop::CommandRequest plugin(std::string name, json args = json::object()) {
  return command("plugin:yarn-sim|" + name, std::move(args));
}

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
  for (const auto& c : cases) EXPECT_EQ(target_of(c.request), c.target) << c.request.key;
}

TEST(LineOrder, ALineWaitsOnlyForTheEarlierLinesItNeeds) {
  const LineTarget free{}, shell{Lane::shell, Role::use, std::nullopt};
  const LineTarget create{Lane::sims, Role::create, std::nullopt};
  const LineTarget use1{Lane::sims, Role::use, 1}, use2{Lane::sims, Role::use, 2};
  const LineTarget step1{Lane::sims, Role::step, 1}, destroy1{Lane::sims, Role::destroy, 1};
  const LineTarget destroy2{Lane::sims, Role::destroy, 2};
  const LineTarget no_id{Lane::sims, Role::use, std::nullopt};
  const LineTarget settle_step1{Lane::settles, Role::step, 1};
  const LineTarget settle_destroy1{Lane::settles, Role::destroy, 1};
  const struct {
    const char* what;
    LineTarget later, earlier;
    bool running;
    bool waits;
  } cases[] = {
      {"probe beside anything", free, step1, true, false},
      {"anything beside a probe", use1, free, false, false},
      {"shell after shell", shell, shell, true, true},
      {"shell beside the plug-in", shell, create, false, false},
      {"a simulation beside a settle", destroy1, settle_step1, true, false},
      {"use after the creation that may make its id", use1, create, true, true},
      {"create after create: ids in order", create, create, true, true},
      {"create after destroy: room under the bound", create, destroy2, true, true},
      {"create beside a step", create, step1, true, false},
      {"same id in order", use1, step1, true, true},
      {"another id", use2, step1, false, false},
      {"destroy stops a running step", destroy1, step1, true, false},
      {"destroy after a step still waiting", destroy1, step1, false, true},
      {"destroy after a read", destroy1, use1, true, true},
      {"destroy of another id", destroy2, step1, true, false},
      {"settle destroy stops its running step", settle_destroy1, settle_step1, true, false},
      {"no id: after all of its lane", no_id, use2, true, true},
      {"no id: not after another lane", no_id, shell, true, false},
      {"a line without an id holds nobody", use1, no_id, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(waits_for(c.later, c.earlier, c.running), c.waits) << c.what;
}

TEST(LineOrder, ADestroyStopsTheStepsOfItsIdAndNothingElse) {
  const LineTarget create{Lane::sims, Role::create, std::nullopt};
  const LineTarget use1{Lane::sims, Role::use, 1}, step1{Lane::sims, Role::step, 1};
  const LineTarget step2{Lane::sims, Role::step, 2}, step_no_id{Lane::sims, Role::step, {}};
  const LineTarget destroy1{Lane::sims, Role::destroy, 1},
      destroy_no_id{Lane::sims, Role::destroy, {}};
  const LineTarget settle_step1{Lane::settles, Role::step, 1};
  const LineTarget settle_destroy1{Lane::settles, Role::destroy, 1};
  const struct {
    const char* what;
    LineTarget later, earlier;
    bool stops;
  } cases[] = {
      {"a step of its id", destroy1, step1, true},
      {"a settle's batch of its id", settle_destroy1, settle_step1, true},
      {"a step of another id", destroy1, step2, false},
      {"a settle's batch of the same number", destroy1, settle_step1, false},
      {"a read of its id", destroy1, use1, false},
      {"a creation", destroy1, create, false},
      {"a step whose id cannot be read", destroy1, step_no_id, false},
      {"a destroy whose id cannot be read", destroy_no_id, step1, false},
      {"a step stops nothing", step1, step1, false},
      {"a read stops nothing", use1, step1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(stops(c.later, c.earlier), c.stops) << c.what;
}

}  // namespace
}  // namespace tessalune_invoke
