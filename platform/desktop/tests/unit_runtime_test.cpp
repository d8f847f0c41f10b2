// The asynchronous runtime: detached tasks, blocking work off the task pool, and a shutdown that
// joins every thread and unwinds the tasks left waiting.

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "desktop/block_on.hpp"
#include "desktop/oneshot.hpp"
#include "desktop/runtime.hpp"

namespace desktop {
namespace {

// A start error becomes a fault, so tests get a running runtime or stop at once.
std::shared_ptr<Runtime> start(std::size_t task_threads, std::size_t blocking_threads) {
  auto runtime =
      Runtime::start({.task_threads = task_threads, .blocking_threads = blocking_threads});
  if (!runtime) base::fault(runtime.error());
  return std::move(*runtime);
}

// Sets its flag when the coroutine frame that holds it is destroyed.
struct FrameGuard {
  std::shared_ptr<std::atomic<bool>> destroyed;
  ~FrameGuard() { *destroyed = true; }
};

// The job waits on a latch that only `open_gate`, another spawned task, counts down. With one task
// thread the gate can only open if run_blocking runs the job on the blocking pool and frees the
// task thread while this task awaits it; otherwise the job waits forever. A failed run shows as
// -1.
Task<void> wait_for_blocking(Runtime& runtime, std::shared_ptr<std::latch> gate,
                             OneShotSender<int> done) {
  auto job = [gate] {
    gate->wait();  // opened by another task: needs a free task thread while this one waits
    return 7;
  };
  auto value = co_await runtime.run_blocking(std::move(job));
  done.send(value.value_or(-1));
}

Task<void> open_gate(std::shared_ptr<std::latch> gate) {
  gate->count_down();
  co_return;
}

// One task thread and one blocking thread; receiving 7 shows the gate opened while the job was
// waiting.
TEST(Runtime, BlockingWorkLeavesTheOnlyTaskThreadFree) {
  auto runtime = start(1, 1);
  auto gate = std::make_shared<std::latch>(1);
  auto [sender, receiver] = oneshot<int>();
  ASSERT_TRUE(runtime->spawn(wait_for_blocking(*runtime, gate, std::move(sender))));
  ASSERT_TRUE(runtime->spawn(open_gate(gate)));
  EXPECT_EQ(block_on(receiver.receive()), 7);
}

// run_blocking yields an expected. It holds the value, success for a void job, or, when the job
// throws, "the blocking task failed: " followed by the exception's message.
TEST(Runtime, BlockingResultsAndFaults) {
  auto runtime = start(1, 2);
  EXPECT_EQ(block_on(runtime->run_blocking([] { return std::string("value"); })), "value");
  bool ran = false;
  EXPECT_TRUE(block_on(runtime->run_blocking([&ran] { ran = true; })).has_value());
  EXPECT_TRUE(ran);
  const auto faulted =
      block_on(runtime->run_blocking([]() -> int { throw std::runtime_error("disk gone"); }));
  ASSERT_FALSE(faulted.has_value());
  EXPECT_EQ(faulted.error(), "the blocking task failed: disk gone");
}

Task<void> throw_fault() {
  base::fault("task fault");
  co_return;
}

Task<void> send_value(OneShotSender<int> sender, int value) {
  sender.send(value);
  co_return;
}

// The fault ends only the first task. The single task thread then still runs the next one, which
// sends 3.
TEST(Runtime, AFaultEndsOnlyItsTask) {
  auto runtime = start(1, 1);
  runtime->spawn(throw_fault());
  auto [sender, receiver] = oneshot<int>();
  runtime->spawn(send_value(std::move(sender), 3));
  EXPECT_EQ(block_on(receiver.receive()), 3);
}

// The guard lives in the coroutine frame, so `destroyed` turns true only when the frame itself is
// destroyed. `started` tells the test the task has reached its wait.
Task<void> park_until_shutdown(std::shared_ptr<std::atomic<bool>> destroyed,
                               OneShotReceiver<int> receiver, OneShotSender<int> started) {
  FrameGuard guard{std::move(destroyed)};
  started.send(1);
  (void)co_await receiver.receive();
}

TEST(Runtime, ShutdownUnwindsWaitingTasksAndLaterSendsAreHarmless) {
  auto runtime = start(2, 1);
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = oneshot<int>();  // the sender outlives the runtime
  auto [started_tx, started_rx] = oneshot<int>();
  ASSERT_TRUE(
      runtime->spawn(park_until_shutdown(destroyed, std::move(receiver), std::move(started_tx))));
  // Waiting here makes sure the task is parked on `receiver` before shutdown begins.
  ASSERT_EQ(block_on(started_rx.receive()), 1);

  // shutdown returns only after the parked frame has been destroyed, which is why `destroyed` is
  // already true on the next line.
  runtime->shutdown();
  EXPECT_TRUE(*destroyed);
  EXPECT_FALSE(sender.send(5));  // nobody waits any more, and nothing runs on the dead runtime

  // After shutdown, spawn refuses new tasks. run_blocking answers kBlockingCancelledText without
  // running the job, and executor() faults.
  EXPECT_FALSE(runtime->spawn(send_value(oneshot<int>().first, 1)));
  bool ran = false;
  const auto cancelled = block_on(runtime->run_blocking([&ran] { ran = true; }));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), kBlockingCancelledText);
  EXPECT_FALSE(ran);
  EXPECT_THROW((void)runtime->executor(), base::Fault);
  runtime->shutdown();  // idempotent
}

Task<void> try_shutdown_from_inside(Runtime& runtime, OneShotSender<bool> refused) {
  bool faulted = false;
  try {
    runtime.shutdown();
  } catch (const base::Fault&) {
    faulted = true;
  }
  refused.send(faulted);
  co_return;
}

// shutdown called from one of the runtime's own threads faults instead of joining that thread. The
// runtime keeps running and still accepts a spawn.
TEST(Runtime, ShutdownFromItsOwnThreadIsAFault) {
  auto runtime = start(1, 1);
  auto [sender, receiver] = oneshot<bool>();
  runtime->spawn(try_shutdown_from_inside(*runtime, std::move(sender)));
  EXPECT_EQ(block_on(receiver.receive()), true);
  EXPECT_TRUE(runtime->spawn(send_value(oneshot<int>().first, 1)));  // still running
}

Task<int> forty_two() { co_return 42; }
Task<int> faulting() {
  base::fault("blocked-on fault");
  co_return 0;
}

// block_on hands back the task's value, or rethrows the fault raised inside it.
TEST(BlockOn, ReturnsTheResultOrRethrows) {
  EXPECT_EQ(block_on(forty_two()), 42);
  EXPECT_THROW(block_on(faulting()), base::Fault);
}

}  // namespace
}  // namespace desktop
