// The workers' lives with fake engines: faults kept as sticky texts, destroy behind a running
// command, threads that cannot start, creations nobody waits for, and joins at every end.

#include <pthread.h>

#include <atomic>
#include <stdexcept>

#include <desktop/block_on.hpp>
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "relax_thread.hpp"
#include "sim_thread.hpp"
#include "support/fake_page.hpp"

namespace yarn_sim_plugin {
namespace {

using namespace fakes;
using nlohmann::json;

// What a settle worker is given: a net read from its bytes, validated there.
stitch_relax::ValidNet valid_net() { return *stitch_relax::ValidNet::from_bytes(sample_net()); }

// A fault raised by base::fault, an std::exception's text and a throw of a non-exception each
// become join's text. A body that returns yields nullopt.
TEST(WorkerThread, KeepsTheFaultTextOnceTheBodyHasReleasedWhatItOwned) {
  const struct {
    std::function<void()> body;
    std::optional<std::string> outcome;
  } cases[] = {
      {[] {}, std::nullopt},
      {[] { base::fault("device poll failed: lost"); }, "device poll failed: lost"},
      {[] { throw std::out_of_range("vector index"); }, "vector index"},
      {[] { throw 42; }, "a panic with no message"},
  };
  for (const auto& c : cases) {
    auto owned = std::make_shared<int>(0);
    // The body captures a shared count, so a use count of 1 after join shows that the body's
    // captures were freed before join returned.
    auto thread =
        WorkerThread::start(start_os_thread, "yarn-sim", [owned, body = c.body] { body(); });
    ASSERT_TRUE(thread.has_value());
    EXPECT_EQ(thread->join(), c.outcome);
    EXPECT_EQ(owned.use_count(), 1);
  }
}

// The name must fit the 16 bytes that pthread allows, terminator included. "stitch-relax" fits.
TEST(WorkerThread, RunsUnderItsName) {
  auto name = std::make_shared<std::string>();
  auto thread = WorkerThread::start(start_os_thread, "stitch-relax", [name] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    *name = buffer;
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_EQ(*name, "stitch-relax");
}

// The fault text is trimmed of trailing spaces, newlines and periods, then given one final period.
TEST(SimWorker, FaultTextIsRepeatedForEveryLaterCommandUntilDestroyed) {
  FakePage page;
  page.sim->step_fault = "device poll failed: device lost. \n";
  ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  const auto fault = app_error_json(
      "The simulation's thread stopped on an internal fault: device poll failed: device lost.");
  EXPECT_EQ(error_json(page.call("step", {{"id", 1}, {"chunk", 1}})), fault);
  // The fault releases the simulation once, and every later command returns the same stored text.
  EXPECT_EQ(page.sim->release_count(), 1);  // the fault released the simulation
  for (const char* command : {"step", "apply", "readback_positions", "readback_orientations"}) {
    EXPECT_EQ(error_json(page.call(command, {{"id", 1}, {"chunk", 1}, {"ops", json::array()}})),
              fault)
        << command;
  }
  // rest_lengths still answers after the fault, with 12 bytes.
  EXPECT_EQ(bytes_of(page.call("rest_lengths", {{"id", 1}})).size(), 12u);
  // The first destroy returns the fault yet removes the id, so the second finds no simulation
  // numbered 1. destroy_count stays 0 because the fault had already released it.
  EXPECT_EQ(error_json(page.call("destroy", {{"id", 1}})), fault);
  EXPECT_EQ(error_json(page.call("destroy", {{"id", 1}})),
            app_error_json("There is no simulation numbered 1."));
  EXPECT_EQ(page.sim->destroy_count(), 0);
}

// step_gate holds the running step inside the fake engine, and step_entered signals that it is
// there. This lets the other requests queue up behind it before the fault is set.
TEST(SimWorker, RequestsQueuedBehindAFaultGetTheSameText) {
  FakePage page;
  page.sim->step_gate = std::make_shared<Signal>();
  ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  auto running = page.start("step", {{"id", 1}, {"chunk", 1}});
  page.sim->step_entered.wait();
  std::vector<Pending> queued;
  queued.push_back(page.start("step", {{"id", 1}, {"chunk", 2}}));
  queued.push_back(
      page.start("apply", {{"id", 1}, {"ops", json::array({json::array({"setDrag", 1})})}}));
  queued.push_back(page.start("readback_positions", {{"id", 1}}));
  page.sim->step_fault = "device poll failed: timeout";
  page.sim->step_gate->set();
  const auto fault = app_error_json(
      "The simulation's thread stopped on an internal fault: device poll failed: timeout.");
  EXPECT_EQ(error_json(running.wait()), fault);
  for (auto& pending : queued) EXPECT_EQ(error_json(pending.wait()), fault);
  // The queued apply was answered with the fault and never reached the engine.
  EXPECT_TRUE(page.sim->applied_ops().empty());
}

// The step is held open while destroy is queued behind it.
TEST(SimWorker, DestroyWaitsForTheRunningStepWhichGetsItsFrame) {
  FakePage page;
  page.sim->step_gate = std::make_shared<Signal>();
  ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  auto step = page.start("step", {{"id", 1}, {"chunk", 3}});
  page.sim->step_entered.wait();
  auto destroy = page.start("destroy", {{"id", 1}});
  page.sim->step_gate->set();
  // The step still returns its full 176-byte frame. Destroy answers only after it, and the engine
  // saw just the one chunk of 3.
  EXPECT_EQ(bytes_of(step.wait()).size(), 176u);
  EXPECT_EQ(json_text(destroy.wait()), "null");
  EXPECT_EQ(page.sim->destroy_count(), 1);
  EXPECT_EQ(page.sim->chunks, (std::vector<std::uint32_t>{3}));
}

// Spawns a simulation over fake engines on the calling thread.
std::shared_ptr<SimThread> spawn_fake(const std::shared_ptr<SimScript>& script) {
  // A fresh RelaxScript is made only to fill the engines, since these tests use the simulation
  // alone.
  auto engines =
      std::make_shared<const Engines>(fake_engines(script, std::make_shared<RelaxScript>()));
  auto spawned = desktop::block_on(SimThread::spawn({}, yarn_sim::SimMemoryTier::Default, engines));
  // A failed spawn ends the test through base::fault instead of returning a null handle.
  if (!spawned) base::fault(spawned.error().message);
  return *spawned;
}

// After destroy, any request on a kept handle gets "has ended" instead of blocking.
TEST(SimWorker, AfterDestroyAHolderOfTheHandleGetsHasEndedAndTheJoinAnswersIt) {
  auto script = std::make_shared<SimScript>();
  auto handle = spawn_fake(script);
  auto destroy = [](ReplyTo<void> to) { return Msg{Msg::Destroy{std::move(to)}}; };
  ASSERT_TRUE(desktop::block_on(SimThread::request<void>(handle, destroy)).has_value());
  auto step = [](ReplyTo<Bytes> to) { return Msg{Msg::Step{1, std::move(to)}}; };
  const auto ended = yarn_sim::SimError::app("The simulation's thread has ended.");
  EXPECT_EQ(desktop::block_on(SimThread::request<Bytes>(handle, step)), std::unexpected(ended));
  // That request joined the worker first: the join answers the exit it recorded.
  EXPECT_EQ(handle->join(), std::unexpected(ended));
  EXPECT_EQ(handle->failure(), ended);
}

// Without an earlier request, join succeeds, and failure() still records that the thread has
// ended.
TEST(SimWorker, JoinAfterDestroySucceedsAndRecordsTheEnd) {
  auto script = std::make_shared<SimScript>();
  auto handle = spawn_fake(script);
  auto destroy = [](ReplyTo<void> to) { return Msg{Msg::Destroy{std::move(to)}}; };
  ASSERT_TRUE(desktop::block_on(SimThread::request<void>(handle, destroy)).has_value());
  EXPECT_TRUE(handle->join().has_value());
  EXPECT_EQ(handle->failure(), yarn_sim::SimError::app("The simulation's thread has ended."));
}

// Dropping the only handle closes the queue, which releases the simulation once without destroying
// it.
TEST(SimWorker, ReleasingTheLastHandleClosesTheQueueAndJoinsWithoutDestroy) {
  auto script = std::make_shared<SimScript>();
  auto handle = spawn_fake(script);
  handle.reset();
  EXPECT_EQ(script->release_count(), 1);
  EXPECT_EQ(script->destroy_count(), 0);
}

// Both simulations are released once FakePage leaves scope, which shows that each worker was
// joined.
TEST(Workers, ShuttingTheApplicationDownJoinsEveryLiveWorker) {
  auto sim = std::make_shared<SimScript>();
  {
    FakePage page(sim);
    ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
    ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":2)");
  }
  EXPECT_EQ(sim->release_count(), 2);
}

// The starter records each name it is asked for and refuses while the flag is set. Its text's
// trailing ". " is folded into one period.
TEST(Workers, ThreadThatCannotStartIsAnErrorAndUsesNoId) {
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  auto names = std::make_shared<std::vector<std::string>>();
  ThreadStarter starter =
      [refuse, names](
          std::string_view name,
          std::move_only_function<void()> body) -> std::expected<std::thread, std::string> {
    names->emplace_back(name);
    if (*refuse) return std::unexpected(std::string("Resource temporarily unavailable. "));
    return start_os_thread(name, std::move(body));
  };
  FakePage page(std::make_shared<SimScript>(), std::make_shared<RelaxScript>(),
                yarn_sim::SimMemoryTier::Default, starter);
  EXPECT_EQ(error_json(page.create_sim()),
            app_error_json(
                "The simulation's thread could not be started: Resource temporarily unavailable."));
  EXPECT_EQ(error_json(page.create_settle()),
            app_error_json(
                "The settle's thread could not be started: Resource temporarily unavailable."));
  *refuse = false;
  // Refused starts took no id, so the first successful creation of each kind is still numbered 1.
  EXPECT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
  EXPECT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":1)");
  EXPECT_EQ(*names,
            (std::vector<std::string>{"yarn-sim", "stitch-relax", "yarn-sim", "stitch-relax"}));
}

// worker_main runs on the calling thread here and returns once it sees that nobody will take its
// creation.
TEST(Workers, CreationNobodyWaitsForIsDestroyedAtOnce) {
  auto sim = std::make_shared<SimScript>();
  auto relax = std::make_shared<RelaxScript>();
  const auto engines = fake_engines(sim, relax);
  {
    auto created = desktop::oneshot<std::expected<SimCreated, yarn_sim::SimError>>();
    { auto gone = std::move(created.second); }
    auto queue =
        message_queue<Msg>();  // its sender stays: only the missing requester ends the worker
    worker_main<SimWorker>(engines.open_sim, yarn_sim::SimMemoryTier::Default, {},
                           std::move(created.first), std::move(queue.second));
  }
  // The unclaimed simulation is both destroyed and released, once each.
  EXPECT_EQ(sim->destroy_count(), 1);
  EXPECT_EQ(sim->release_count(), 1);
  {
    auto created = desktop::oneshot<std::expected<RelaxCreation, yarn_sim::SimError>>();
    { auto gone = std::move(created.second); }
    auto queue = message_queue<RelaxMsg>();
    worker_main<RelaxWorker>(engines.open_relax, yarn_sim::SimMemoryTier::Default, valid_net(),
                             std::move(created.first), std::move(queue.second));
  }
  // The settle worker, under the same conditions, destroys its unclaimed creation once.
  EXPECT_EQ(relax->destroy_count(), 1);
}

// The relax fault text "lost..." is trimmed to a single period.
TEST(RelaxWorker, FaultTextIsRepeatedAndDestroyRemovesTheIdAllTheSame) {
  FakePage page;
  page.relax->step_fault = "device poll failed: lost...";
  ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":1)");
  const auto fault =
      app_error_json("The settle's thread stopped on an internal fault: device poll failed: lost.");
  EXPECT_EQ(error_json(page.call("relax_step", {{"id", 1}, {"frames", 1}})), fault);
  EXPECT_EQ(error_json(page.call("relax_positions", {{"id", 1}})), fault);
  // relax_destroy returns the fault yet still removes the id, as the next call shows.
  EXPECT_EQ(error_json(page.call("relax_destroy", {{"id", 1}})), fault);
  EXPECT_EQ(error_json(page.call("relax_step", {{"id", 1}, {"frames", 1}})),
            app_error_json("There is no settle numbered 1."));
}

TEST(RelaxWorker, AfterDestroyAHolderOfTheHandleGetsHasEnded) {
  auto relax = std::make_shared<RelaxScript>();
  auto engines =
      std::make_shared<const Engines>(fake_engines(std::make_shared<SimScript>(), relax));
  auto spawned =
      desktop::block_on(RelaxThread::spawn(valid_net(), yarn_sim::SimMemoryTier::Mid, engines));
  ASSERT_TRUE(spawned.has_value());
  auto handle = *spawned;
  // The spawned settle keeps the tier it was asked for and the fake engine's adapter name.
  EXPECT_EQ(handle->created().tier, yarn_sim::SimMemoryTier::Mid);
  EXPECT_EQ(handle->created().adapter, kFakeAdapter);
  auto destroy = [](ReplyTo<void> to) { return RelaxMsg{RelaxMsg::Destroy{std::move(to)}}; };
  ASSERT_TRUE(desktop::block_on(RelaxThread::request<void>(handle, destroy)).has_value());
  // After destroy and join, a later request gets "has ended" rather than an error from a closed
  // queue.
  EXPECT_TRUE(handle->join().has_value());
  auto positions = [](ReplyTo<Bytes> to) { return RelaxMsg{RelaxMsg::Positions{std::move(to)}}; };
  EXPECT_EQ(desktop::block_on(RelaxThread::request<Bytes>(handle, positions)),
            std::unexpected(yarn_sim::SimError::app("The settle's thread has ended.")));
  EXPECT_EQ(relax->destroy_count(), 1);
}

// A batch that would run for ever (billions of sweeps) gives up when the settle is destroyed:
// the destroy answers, and so does the batch.
TEST(RelaxWorker, DestroyStopsABatchInProgress) {
  // step_until_stopped makes the fake batch loop until it is asked to stop.
  FakePage page;
  page.relax->step_until_stopped = true;
  ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":1)");
  auto step = page.start("relax_step", {{"id", 1}, {"frames", 1}});
  page.relax->step_entered.wait();
  // Destroy answers null while the batch is still running, and the batch then answers with its own
  // stop error.
  EXPECT_EQ(json_text(page.call("relax_destroy", {{"id", 1}})), "null");
  EXPECT_EQ(error_json(step.wait()),
            app_error_json("The settle was stopped before its batch ended."));
  EXPECT_EQ(page.relax->destroy_count(), 1);
  EXPECT_EQ(error_json(page.call("relax_step", {{"id", 1}, {"frames", 1}})),
            app_error_json("There is no settle numbered 1."));
}

// The application ends while a batch runs and nobody destroyed the settle: the work is asked to
// stop and the end is not held up.
TEST(Workers, ShuttingDownStopsWorkInProgress) {
  // The page goes out of scope with a batch still running and no destroy sent.
  auto relax = std::make_shared<RelaxScript>();
  relax->step_until_stopped = true;
  {
    FakePage page(std::make_shared<SimScript>(), relax);
    ASSERT_EQ(json_text(page.create_settle()).substr(0, 7), R"({"id":1)");
    (void)page.start("relax_step", {{"id", 1}, {"frames", 1}});
    relax->step_entered.wait();
  }
  // Had the page's end waited for the batch to end by itself, this scope would not have closed.
  EXPECT_EQ(relax->destroy_count(), 0);  // released with the queue, not destroyed
}

// A worker that never looks at the stop request (stuck in a device wait) is left behind after a
// short wait rather than holding up the end; it still finishes on its own later.
TEST(Workers, AWorkerStuckInItsWorkDoesNotHoldUpTheEnd) {
  // The gate keeps the step blocked while the page ends, so the worker never sees the stop
  // request.
  auto sim = std::make_shared<SimScript>();
  sim->step_gate = std::make_shared<Signal>();
  {
    FakePage page(sim);
    ASSERT_EQ(json_text(page.create_sim()).substr(0, 7), R"({"id":1)");
    (void)page.start("step", {{"id", 1}, {"chunk", 1}});
    sim->step_entered.wait();
  }
  // The page has ended, yet the worker is still inside its step.
  EXPECT_EQ(sim->release_count(), 0);  // still in its step
  // Opening the gate lets the left-behind worker finish its step instead of blocking for ever.
  sim->step_gate->set();
}

// A fault raised while building the settle engine gets the same wording and final period as a
// fault inside a running thread.
TEST(RelaxWorker, ConstructionFaultIsTheThreadText) {
  auto relax = std::make_shared<RelaxScript>();
  relax->build_fault = "more than 65536 colours";
  FakePage page(std::make_shared<SimScript>(), relax);
  EXPECT_EQ(
      error_json(page.create_settle()),
      app_error_json("The settle's thread stopped on an internal fault: more than 65536 colours."));
}

}  // namespace
}  // namespace yarn_sim_plugin
